/*
 * Runs the page's commands by name. A fixed table pairs each name with a body that reads its
 * arguments, calls the storage, media or api function and turns the outcome into JSON text or an
 * error text. dispatch_command() looks the name up and numbers the call on the calling thread,
 * then hands the arguments and the reply to a worker task. Inside the task, the first argument
 * that cannot be read ends the body before the function behind it is called. The table is
 * constant, so lookups need no lock.
 */
#include "commands/dispatch.hpp"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "api/commands.hpp"
#include "commands/args.hpp"
#include "commands/worker_pool.hpp"
#include "json/json_text.hpp"
#include "media/commands.hpp"
#include "storage/commands.hpp"

namespace trevane::commands {
namespace {

using nlohmann::json;
using Outcome = Result<std::string>;  // the result as JSON text, or the error text

// Result kinds → the JSON text the page receives.
Outcome as_text(Result<std::string> r) {
  // Errors stay plain text; only a success becomes JSON, here a quoted and escaped string.
  if (!r) return fail(std::move(r.error()));
  return json_text::quote(*r);
}
Outcome as_value(Result<json> r) {
  if (!r) return fail(std::move(r.error()));
  return json_text::compact(*r);
}
// A JSON value that the body wrote as compact text itself (no tree in between).
Outcome as_json_text(Result<std::string> r) {
  // Passed on as it is: as_text() would wrap the whole document in one string literal.
  return r;
}
Outcome as_nothing(Result<void> r) {
  if (!r) return fail(std::move(r.error()));
  // A command without a result still answers with valid JSON, the literal null rather than empty
  // text.
  return std::string("null");
}
// The writer runs only on success, so it can count on a filled record.
template <class Record, class Writer>
Outcome as_record(Result<Record> r, Writer writer) {
  if (!r) return fail(std::move(r.error()));
  return writer(*r);
}

// Reads one argument into `out`, or ends the command with its error.
#define ARG(out, expr) \
  auto out = (expr);   \
  if (!out) return fail(std::move(out.error()))

using Body = Outcome (*)(const AppState&, const args::Call&);

struct Command {
  std::string_view name;
  // When false, dispatch_command() replaces the arguments with a JSON null before the task starts.
  // A body that reads arguments needs true here, or each required key would be reported missing.
  bool takes_args;
  // A plain function pointer suffices because the lambdas in the table capture nothing, which also
  // lets the table be constexpr.
  Body body;
};

// The count must match the entries. More entries than the count do not compile; fewer would leave
// blank ones at the end, with an empty name and a null body, and pull the shortest length in
// kNameLengths down to 0.
constexpr std::array<Command, 23> kCommands{{
    {"check_ffmpeg_status", false,
     [](const AppState& s, const args::Call&) { return as_text(media::check_ffmpeg_status(s)); }},
    {"install_ffmpeg", false,
     [](const AppState& s, const args::Call&) { return as_text(media::install_ffmpeg(s)); }},
    {"submit_generation", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       // ARG declares the variable in the body's own scope and returns on failure, so the
       // dereferences further down see only filled results.
       ARG(request, args::record(c, "request", generation_request_from_value));
       ARG(api_key, args::string(c, "apiKey"));
       return as_record(api::submit_generation(s, *request, *api_key), submit_response_to_json);
     }},
    {"poll_status", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(request, args::record(c, "request", poll_request_from_value));
       return as_record(api::poll_status(s, *request), poll_result_to_json);
     }},
    {"submit_upscale", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(request, args::record(c, "request", upscale_request_from_value));
       return as_record(api::submit_upscale(s, *request), submit_response_to_json);
     }},
    {"download_video", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(url, args::string(c, "url"));
       ARG(output_path, args::string(c, "outputPath"));
       return as_text(media::download_video(s, *url, *output_path));
     }},
    {"extract_frames", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(clip_a, args::string(c, "clipA"));
       ARG(clip_b, args::string(c, "clipB"));
       ARG(output_dir, args::string(c, "outputDir"));
       return as_record(media::extract_frames(s, *clip_a, *clip_b, *output_dir),
                        extracted_frames_to_json);
     }},
    {"save_credentials", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       // The dereferenced result is itself an optional: an absent or null key reaches storage as
       // no value, while an empty string stays a string.
       ARG(auth_token, args::optional_string(c, "authToken"));
       ARG(fal_key, args::optional_string(c, "falKey"));
       return as_nothing(storage::save_credentials(s, *auth_token, *fal_key));
     }},
    {"load_credentials", false,
     [](const AppState& s, const args::Call&) {
       return as_record(storage::load_credentials(s), stored_credentials_to_json);
     }},
    {"server_login", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(email, args::string(c, "email"));
       return as_value(api::server_login(s, *email));
     }},
    {"server_verify", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(token, args::string(c, "token"));
       return as_value(api::server_verify(s, *token));
     }},
    {"server_get_me", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(auth_token, args::string(c, "authToken"));
       return as_value(api::server_get_me(s, *auth_token));
     }},
    {"server_upload_frame", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(auth_token, args::string(c, "authToken"));
       ARG(frame, args::string(c, "frameBase64"));
       return as_text(api::server_upload_frame(s, *auth_token, *frame));
     }},
    {"server_generate", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       // Arguments are read in the order written: when both are missing, the error names authToken
       // and the request is not looked at.
       ARG(auth_token, args::string(c, "authToken"));
       ARG(request, args::record(c, "request", generation_request_from_value));
       return as_value(api::server_generate(s, *auth_token, *request));
     }},
    {"server_poll", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(auth_token, args::string(c, "authToken"));
       ARG(generation_id, args::string(c, "generationId"));
       return as_value(api::server_poll(s, *auth_token, *generation_id));
     }},
    {"server_submit_upscale", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(auth_token, args::string(c, "authToken"));
       ARG(video_url, args::string(c, "videoUrl"));
       ARG(upscaler, args::string(c, "upscaler"));
       ARG(target, args::string(c, "target"));
       return as_value(api::server_submit_upscale(s, *auth_token, *video_url, *upscaler, *target));
     }},
    {"server_poll_upscale", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(auth_token, args::string(c, "authToken"));
       ARG(status_url, args::string(c, "statusUrl"));
       ARG(response_url, args::string(c, "responseUrl"));
       return as_value(api::server_poll_upscale(s, *auth_token, *status_url, *response_url));
     }},
    {"server_get_credits", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(auth_token, args::string(c, "authToken"));
       return as_value(api::server_get_credits(s, *auth_token));
     }},
    {"server_create_checkout", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(auth_token, args::string(c, "authToken"));
       ARG(pack, args::string(c, "pack"));
       return as_value(api::server_create_checkout(s, *auth_token, *pack));
     }},
    {"save_history", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       // Borrowed, not copied, as a history list can be long. The JSON belongs to the running
       // task, which keeps it until the body has returned.
       ARG(entries, args::any_ref(c, "entries"));
       // The call's number goes along because tasks may run in another order than their calls
       // arrived.
       return as_nothing(storage::save_history(s, *entries, c.sequence));
     }},
    {"load_history", false,
     [](const AppState& s, const args::Call&) { return as_json_text(storage::load_history(s)); }},
    {"keep_history_aside", false,
     [](const AppState& s, const args::Call&) -> Outcome {
       // Two layers: the outer result tells failure from success, the inner optional whether there
       // is a value to report. No value is a success and answers null.
       auto kept = storage::keep_history_aside(s);
       if (!kept) return fail(std::move(kept.error()));
       return *kept ? json_text::quote(**kept) : std::string("null");
     }},
    {"open_folder", true,
     [](const AppState& s, const args::Call& c) -> Outcome {
       ARG(path, args::string(c, "path"));
       return as_nothing(media::open_folder(s, *path));
     }},
}};

#undef ARG

// The shortest and longest names in the table: other lengths are turned away without a scan.
constexpr auto kNameLengths = [] {
  // Worked out at compile time from the table, so a new command adjusts it by itself. The names
  // now run from 11 characters ("open_folder") to 22 ("server_create_checkout").
  std::pair<size_t, size_t> range{kCommands[0].name.size(), kCommands[0].name.size()};
  for (const auto& command : kCommands) {
    range.first = std::min(range.first, command.name.size());
    range.second = std::max(range.second, command.name.size());
  }
  return range;
}();

// By length, then by bytes; no allocation on the caller's thread.
const Command* find_command(std::string_view name) {
  // A name of 10 or 23 characters ends here.
  if (name.size() < kNameLengths.first || name.size() > kNameLengths.second) return nullptr;
  // Lengths are compared first, which also keeps memcmp within both names. The match is exact,
  // upper and lower case included.
  for (const auto& command : kCommands)
    if (command.name.size() == name.size() &&
        std::memcmp(command.name.data(), name.data(), name.size()) == 0)
      return &command;
  return nullptr;
}

}  // namespace

bool dispatch_command(std::shared_ptr<const AppState> state, std::string_view name, json args,
                      Reply reply) {
  // Points into the constant table, so the task can keep it after this function has returned.
  const Command* command = find_command(name);
  // An unknown name uses up no sequence number, and the caller has to answer it, for example with
  // not_found_message().
  if (!command) return false;
  // Argument-less commands let go of the arguments before the task starts.
  if (!command->takes_args) args = json();
  // Numbered here, on the calling thread, because the tasks may start in another order.
  std::uint64_t sequence = state->next_call.fetch_add(1, std::memory_order_relaxed);
  // The task owns all it needs: the shared pointer keeps the state alive, and the arguments and
  // the reply are moved in. `name` is left out on purpose, since its text belongs to the caller
  // and may be gone when the task runs.
  spawn_task([state = std::move(state), command, args = std::move(args), reply = std::move(reply),
              sequence]() {
    // The call only refers to the arguments inside this closure and takes the name from the table;
    // both outlast the body.
    args::Call call{command->name, args, sequence};
    auto outcome = command->body(*state, call);
    // One of the two branches runs, which gives the single answer that Reply promises.
    if (outcome)
      reply(true, std::move(*outcome));
    else
      reply(false, std::move(outcome.error()));
  });
  // Tells that the command was accepted, not that it succeeded; the outcome comes through `reply`.
  return true;
}

std::string not_found_message(std::string_view name) {
  return "Command " + std::string(name) + " not found";
}

}  // namespace trevane::commands
