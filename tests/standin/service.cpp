/*
 * Answers the account service's HTTP requests: sign-in, credits, frame uploads, generation and
 * upscale jobs, checkout pages, error reports and update checks. install() ties the routes to the
 * member functions. A typical handler authenticates, parses the body, checks the fields, and then
 * works through the store; paid jobs are charged there before they go to the job runner, and later
 * polls read them back from the store. Helpers that return an empty optional after a refusal have
 * already written the response, so the handler just returns. Store failures mostly become a 500,
 * while an empty or false result becomes a 4xx answer.
 */
#include "service.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <iostream>
#include <regex>

#include "data_uri.hpp"
#include "faults.hpp"
#include "pages.hpp"
#include "pricing.hpp"
#include "process.hpp"
#include "renderer.hpp"
#include "secrets.hpp"
#include "versions.hpp"

namespace trevane::standin {
namespace {

using httplib::Request;
using httplib::Response;
using nlohmann::json;

constexpr std::int64_t kSignInLifetimeSeconds = 15 * 60;
constexpr std::string_view kSignInLink = "trevane://localhost/auth/verify?token=";
constexpr std::string_view kPaymentSuccess = "trevane://localhost/payment-success";
constexpr std::string_view kPaymentCancel = "trevane://localhost/payment-cancel";
// Matches the names store_frame() makes from new_id() and an extension. An extension missing here
// would get a 404 for its upload URL. A matching name has no slash, so it can't lead out of the
// frames folder.
constexpr std::string_view kFrameName = R"([0-9a-f]{32}\.(?:png|jpg|webp|bmp|tif))";
constexpr std::string_view kVideoName = R"([0-9a-f]{32}\.mp4)";
// The form new_id() produces; used to pick checkout and upscale ids out of paths.
constexpr std::string_view kId = "[0-9a-f]{32}";

std::int64_t now() {
  return std::int64_t(std::time(nullptr));
}

void reply(Response& res, int status, const json& body) {
  res.status = status;
  res.set_content(body.dump(), "application/json");
}

void reply_error(Response& res, int status, std::string_view message) {
  reply(res, status, json{{"error", message}});
}

void internal_error(Response& res) {
  reply_error(res, 500, "Internal error");
}

std::optional<json> object_body(const Request& req, Response& res) {
  // The last argument turns exceptions off, so malformed JSON comes back as a discarded value.
  // Arrays and bare values are refused too, since the handlers look fields up by key.
  auto body = json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    reply_error(res, 400, "Request body must be a JSON object");
    return std::nullopt;
  }
  return body;
}

// A missing field and one of the wrong type look the same to the caller: {"duration": 5} gives
// none, {"duration": "5"} gives "5".
std::optional<std::string> string_field(const json& body, const char* key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Lower-cased and trimmed; none unless it looks like one mailbox.
std::optional<std::string> normalized_email(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
    text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
    text.remove_suffix(1);
  // Measured after trimming; the shortest address that can pass is like "a@b".
  if (text.size() < 3 || text.size() > 254) return std::nullopt;
  // Needs exactly one @ with text on both sides, so "@b.c", "a@" and "a@b@c" are refused.
  auto at = text.find('@');
  if (at == 0 || at == text.npos || at + 1 == text.size() || text.find('@', at + 1) != text.npos)
    return std::nullopt;
  std::string_view domain = text.substr(at + 1);
  // Refuses empty labels such as "a@b..c", but asks for no dot: "a@localhost" passes.
  if (domain.starts_with('.') || domain.ends_with('.') || domain.find("..") != domain.npos)
    return std::nullopt;
  std::string out;
  for (unsigned char c : text) {
    if (c <= 0x20 || c == 0x7f || c == '<' || c == '>' || c == '"' || c == ',') return std::nullopt;
    out += char(std::tolower(c));
  }
  return out;
}

// /auth/verify and /auth/me both answer with this, so the app sees the same user object from
// either.
json user_json(const Account& account) {
  return json{{"id", account.id}, {"email", account.email}, {"credits", account.credits}};
}

std::string content_type_for(const std::filesystem::path& file) {
  auto ext = file.extension().string();
  if (ext == ".png") return "image/png";
  if (ext == ".jpg") return "image/jpeg";
  if (ext == ".webp") return "image/webp";
  if (ext == ".bmp") return "image/bmp";
  if (ext == ".tif") return "image/tiff";
  if (ext == ".mp4") return "video/mp4";
  return "application/octet-stream";
}

// Streams a file; the HTTP library answers Range requests from the provider, all but those
// that start past the end, which it would answer as empty partial content instead of 416.
void serve_file(const Request& req, Response& res, const std::filesystem::path& file,
                const std::string& type) {
  std::error_code ec;
  // With the error_code overload a missing file is an ordinary result here and becomes a 404
  // instead of an exception.
  auto size = std::filesystem::file_size(file, ec);
  if (ec) {
    reply_error(res, 404, "Not found");
    return;
  }
  res.set_header("Accept-Ranges", "bytes");
  for (auto [first, last] : req.ranges) {
    // The library writes -1 for an open side. With 1000 bytes, "bytes=1000-" is refused because
    // the last byte is 999, while "bytes=-500" arrives as first -1 and last 500 and is fine. An
    // empty file satisfies no range, and one bad range refuses the whole request.
    bool satisfiable = first >= 0 ? std::uintmax_t(first) < size : last > 0 && size > 0;
    if (!satisfiable) {
      res.status = 416;
      res.set_header("Content-Range", "bytes */" + std::to_string(size));
      return;
    }
  }
  // Runs after this function has returned, hence the copy of the path. The library calls it again
  // with a new offset until `size` bytes are sent; each call opens the file, sends at most 64 KiB
  // and closes it. Returning false ends the transfer, for instance when the file has become
  // shorter.
  res.set_content_provider(size_t(size), type,
                           [file](size_t offset, size_t length, httplib::DataSink& sink) {
                             std::ifstream in(file, std::ios::binary);
                             if (!in.seekg(std::streamoff(offset))) return false;
                             char buffer[64 * 1024];
                             in.read(buffer, std::streamsize(std::min(length, sizeof buffer)));
                             auto got = in.gcount();
                             return got > 0 && sink.write(buffer, size_t(got));
                           });
}

// Writes beside the target and then renames, so a reader finds either no file or the whole one
// under the final name. The partial file is in the same folder because a rename can't cross file
// systems.
Result<void> write_atomically(const std::filesystem::path& file, std::string_view bytes) {
  auto partial = file;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Stream errors stick, so this one check also catches a failed open or write. The block closes
    // the file before the rename.
    if (!out.flush()) return fail("cannot write " + partial.string());
  }
  std::error_code ec;
  std::filesystem::rename(partial, file, ec);
  if (ec) return fail("cannot write " + file.string() + ": " + ec.message());
  return {};
}

std::string rfc3339(std::filesystem::file_time_type when) {
  auto seconds =
      std::chrono::time_point_cast<std::chrono::seconds>(std::chrono::file_clock::to_sys(when));
  std::time_t t = std::chrono::system_clock::to_time_t(seconds);
  std::tm tm{};
  // Gives UTC, which the literal Z in the format promises, and fills a local buffer, so request
  // threads don't share one.
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

std::string utc_now_text() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return text;
}

// Needed on the OPTIONS answer and on the POST itself: a JSON body makes the browser ask first,
// and it checks the origin header again on the real reply.
void allow_any_origin(Response& res) {
  // The page posts without credentials, so any origin may.
  res.set_header("Access-Control-Allow-Origin", "*");
  res.set_header("Access-Control-Allow-Methods", "POST, OPTIONS");
  res.set_header("Access-Control-Allow-Headers", "Content-Type");
  // Seconds: a browser may reuse the answer for up to a day.
  res.set_header("Access-Control-Max-Age", "86400");
}

// Used both for the URL update_check() announces and for the comparison in the download route, so
// the two can't drift apart. Version 1.2.0 gives /downloads/trevane-1.2.0.
std::string package_path(const UpdateOffer& offer) {
  return "/downloads/trevane-" + offer.version;
}

}  // namespace

void print_line(std::string_view line) {
  // One lock for all callers keeps lines from different threads whole. std::endl flushes, so a
  // program reading the output through a pipe gets the line at once.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::cout << line << std::endl;
}

namespace {

// Hands the link to the desktop; when that fails, says so and how to pass it on by hand.
void open_link(const std::string& link) {
  // Holds its own copy of the link, because the exit callback can run after open_link() has
  // returned.
  auto failed = [link](const std::string& why) {
    print_line("Could not open the link (" + why + "). Hand it to the running app: trevane '" +
               link + "'");
  };
  // There are two ways to fail: xdg-open can't be started, which is known at once, or it exits
  // with a code other than 0, which arrives later through the callback.
  auto started = start_detached({"xdg-open", link}, [failed](int exit_code) {
    if (exit_code != 0) failed("xdg-open exited with " + std::to_string(exit_code));
  });
  if (!started) failed(started.error());
}

}  // namespace

// The store and the job runner are kept by reference and must outlive the service.
AccountService::AccountService(Store& store, JobRunner& jobs, ServiceConfig config)
    : store_(store), jobs_(jobs), config_(std::move(config)) {}

// The handlers capture `this`, so the service must stay alive and in place for as long as the
// server runs.
void AccountService::install(httplib::Server& server) {
  auto bind = [this](void (AccountService::*handler)(const Request&, Response&)) {
    return [this, handler](const Request& req, Response& res) { (this->*handler)(req, res); };
  };
  // Runs before a route is chosen. When a configured fault has dealt with the request, Handled
  // stops it there and no handler sees it.
  server.set_pre_routing_handler([this](const Request& req, Response& res) {
    return apply_request_faults(config_.faults, config_.fault_delay, req, res)
               ? httplib::Server::HandlerResponse::Handled
               : httplib::Server::HandlerResponse::Unhandled;
  });
  server.Post("/auth/login", bind(&AccountService::login));
  server.Post("/auth/verify", bind(&AccountService::verify));
  server.Get("/auth/me", bind(&AccountService::me));
  server.Get("/credits", bind(&AccountService::credits));
  server.Post("/upload-frame", bind(&AccountService::upload_frame));
  server.Post("/generate", bind(&AccountService::generate));
  server.Post("/generate/poll", bind(&AccountService::poll_generation));
  server.Post("/upscale", bind(&AccountService::upscale));
  server.Post("/upscale/poll", bind(&AccountService::poll_upscale));
  server.Post("/credits/checkout", bind(&AccountService::create_checkout));
  // The parentheses make the id matches[1] in the three checkout handlers.
  std::string checkout = "/checkout/(" + std::string(kId) + ")";
  server.Get(checkout, bind(&AccountService::show_checkout));
  server.Post(checkout + "/pay", bind(&AccountService::pay_checkout));
  server.Post(checkout + "/cancel", bind(&AccountService::cancel_checkout));
  server.Options("/telemetry/error", [](const Request&, Response& res) {
    allow_any_origin(res);
    res.status = 204;
  });
  server.Post("/telemetry/error", bind(&AccountService::telemetry));
  server.Get("/update/([^/]+)/([^/]+)/([^/]+)", bind(&AccountService::update_check));
  server.Get("/files/frames/(" + std::string(kFrameName) + ")",
             [this](const Request& req, Response& res) {
               auto file = frames_dir() / req.matches[1].str();
               serve_file(req, res, file, content_type_for(file));
             });
  server.Get("/files/videos/(" + std::string(kVideoName) + ")",
             [this](const Request& req, Response& res) {
               serve_file(req, res, videos_dir() / req.matches[1].str(), "video/mp4");
             });
  // Serves the configured package and nothing else: the path must equal the one built from the
  // offered version, and the file comes from the configuration, not from the request.
  server.Get("/downloads/([^/]+)", [this](const Request& req, Response& res) {
    if (!config_.update || req.path != package_path(*config_.update))
      return reply_error(res, 404, "Not found");
    serve_file(req, res, config_.update->package, "application/octet-stream");
  });
  // The library calls this for error statuses, including those the handlers set. Replies that
  // already have a body are kept, as is the 416 from serve_file(); the rest, such as an unknown
  // route, get a JSON error.
  server.set_error_handler([](const Request&, Response& res) {
    if (!res.body.empty() || res.has_header("Content-Length") || res.status == 416) return;
    std::string message = res.status == 404   ? "Not found"
                          : res.status == 413 ? "Request body too large"
                          : res.status == 405 ? "Method not allowed"
                                              : "Request failed";
    reply_error(res, res.status, message);
  });
  // An exception that escapes a handler becomes a plain 500, with no detail from it in the reply.
  server.set_exception_handler(
      [](const Request&, Response& res, std::exception_ptr) { internal_error(res); });
}

std::optional<Account> AccountService::authenticate(const Request& req, Response& res) {
  std::string header = req.get_header_value("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  // The size check turns away "Bearer " with nothing after it before the store is asked.
  if (header.starts_with(kBearer) && header.size() > kBearer.size()) {
    // Sessions are stored by hash, so the header's token is hashed for the lookup. The result has
    // two layers: a failed lookup is a 500, while a lookup that finds no account falls through to
    // the 401.
    auto account = store_.account_for_session(token_hash(header.substr(kBearer.size())));
    if (!account) {
      internal_error(res);
      return std::nullopt;
    }
    if (*account) return **account;
  }
  reply_error(res, 401, "Unauthorized");
  return std::nullopt;
}

void AccountService::login(const Request& req, Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  // A missing address becomes an empty string, which is too short to pass, so both cases get the
  // same 400.
  auto email = normalized_email(string_field(*body, "email").value_or(""));
  if (!email) return reply_error(res, 400, "Invalid email address");
  std::string token = new_token();
  // Stored before the link is printed, so a link that someone can see is already known to the
  // store. The token itself goes into the link; the store gets its hash.
  if (!store_.add_sign_in_token(token_hash(token), *email, now() + kSignInLifetimeSeconds))
    return internal_error(res);
  // Standing in for the e-mail: the link goes to the terminal (and, if asked, to the desktop).
  std::string link = std::string(kSignInLink) + token;
  print_line(link);
  if (config_.open_links) open_link(link);
  reply(res, 200, json{{"message", "Sign-in link sent to " + *email}});
}

void AccountService::verify(const Request& req, Response& res) {
  auto body = object_body(req, res);
  if (!body) return;
  auto token = string_field(*body, "token");
  if (!token || token->empty()) return reply_error(res, 400, "Missing token");
  // The address comes from the stored token, not from the request, so the caller can't choose
  // whose account opens. Failure is a 500 and an empty result a 401.
  auto email = store_.consume_sign_in_token(token_hash(*token), now());
  if (!email) return internal_error(res);
  if (!*email) return reply_error(res, 401, "Invalid or expired sign-in link");
  auto account = store_.find_or_create_account(**email, kStartingCredits, now());
  if (!account) return internal_error(res);
  // The session gets a fresh token. This reply is the one place it is sent, since the store has
  // just its hash.
  std::string session = new_token();
  if (!store_.add_session(token_hash(session), account->id, now())) return internal_error(res);
  reply(res, 200, json{{"token", session}, {"user", user_json(*account)}});
}

void AccountService::me(const Request& req, Response& res) {
  if (auto account = authenticate(req, res)) reply(res, 200, user_json(*account));
}

void AccountService::credits(const Request& req, Response& res) {
  if (auto account = authenticate(req, res)) reply(res, 200, json{{"credits", account->credits}});
}

Result<std::string> AccountService::store_frame(const Account& account, std::string_view data_uri) {
  auto image = decode_image_data_uri(data_uri);
  // upload_frame() tells a bad image (400) from a storage failure (500) by this "Invalid frame"
  // prefix, so the wording must stay the same in both places.
  if (!image) return fail("Invalid frame: " + image.error());
  std::string name = new_id() + "." + image->extension;
  // The file goes first, so no frame is recorded whose bytes failed to be written.
  if (auto written = write_atomically(frames_dir() / name, image->bytes); !written)
    return fail(written.error());
  if (auto added = store_.add_frame(name, account.id, now()); !added) return fail(added.error());
  return name;
}

// Turns a file URL of this service back into a bare file name. It checks the form of the URL
// alone; whether the file belongs to the account is for the caller to ask the store.
std::optional<std::string> AccountService::own_file(std::string_view url,
                                                    std::string_view folder) const {
  // A URL may start with either address. One with anything after the name, such as a query, fails
  // the full match and gives none.
  for (const auto& base : {config_.public_url, config_.local_origin}) {
    std::string prefix = base + "/files/" + std::string(folder) + "/";
    if (url.starts_with(prefix)) {
      std::string name(url.substr(prefix.size()));
      // Static, so the patterns are compiled once and not for every URL.
      static const std::regex frame_name{std::string(kFrameName)};
      static const std::regex video_name{std::string(kVideoName)};
      if (std::regex_match(name, folder == "frames" ? frame_name : video_name)) return name;
    }
  }
  return std::nullopt;
}

void AccountService::upload_frame(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto uri = string_field(*body, "frame_base64");
  if (!uri) return reply_error(res, 400, "Missing frame_base64");
  auto name = store_frame(*account, *uri);
  if (!name) {
    if (name.error().starts_with("Invalid frame")) return reply_error(res, 400, name.error());
    return internal_error(res);
  }
  reply(res, 200, json{{"url", url_for("/files/frames/" + *name)}});
}

// A frame given as one of our upload URLs (the page's way) or as a data URI.
Result<std::string> AccountService::frame_for_job(const Account& account, std::string_view value) {
  // A data URI is stored as a new frame on each use, so the job's input holds a file name in both
  // cases.
  if (value.starts_with("data:")) return store_frame(account, value);
  auto name = own_file(value, "frames");
  if (name) {
    // Another account's frame gets the same message as one that doesn't exist.
    auto owned = store_.owns_frame(account.id, *name);
    if (!owned) return fail(owned.error());
    if (*owned) return *name;
  }
  return fail("Invalid frame: not a frame uploaded to this account");
}

// The URL is sent just for completed jobs and the error just for failed ones. `with_id` is set for
// generations; an upscale is polled by its URLs and gets no id back.
void AccountService::answer_job(const Job& job, Response& res, bool with_id) {
  json body{{"status", job.status}};
  if (with_id) body["generation_id"] = job.id;
  if (job.status == "completed") body["video_url"] = url_for("/files/videos/" + job.video_name);
  if (job.status == "failed") body["error"] = job.error;
  reply(res, 200, body);
}

void AccountService::generate(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto model = string_field(*body, "model").value_or("");
  auto duration = string_field(*body, "duration").value_or("");
  auto aspect_ratio = string_field(*body, "aspect_ratio").value_or("");
  auto prompt = string_field(*body, "prompt").value_or("");
  // Tries a known duration first, to tell an unknown model from a bad duration. This relies on
  // every known model having a price for "5".
  if (!generation_price(model, "5")) return reply_error(res, 400, "Unknown model: " + model);
  auto price = generation_price(model, duration);
  if (!price) return reply_error(res, 400, "Unsupported duration: " + duration);
  if (!transition_size(aspect_ratio))
    return reply_error(res, 400, "Unsupported aspect ratio: " + aspect_ratio);
  // Comes after the cheaper checks because a data URI is written to disk here. A missing field
  // becomes an empty string and is refused as an invalid frame.
  auto first = frame_for_job(*account, string_field(*body, "first_frame_base64").value_or(""));
  if (!first) return reply_error(res, 400, first.error());
  auto last = frame_for_job(*account, string_field(*body, "last_frame_base64").value_or(""));
  if (!last) return reply_error(res, 400, last.error());

  Job job;
  job.id = new_id();
  job.account_id = account->id;
  job.kind = JobKind::generation;
  // The job is recorded as already processing, so a poll sent right after this reply gets a
  // sensible status.
  job.status = "processing";
  job.cost = *price;
  // Kept as JSON text, with the frames as stored file names and not as the URLs that came in.
  job.input = json{{"first_frame", *first}, {"last_frame", *last},          {"model", model},
                   {"duration", duration},  {"aspect_ratio", aspect_ratio}, {"prompt", prompt}}
                  .dump();
  // The checks above all come before this, so a refused request costs nothing. A store failure is
  // a 500, false means too few credits, and the job reaches the runner only after true.
  auto charged = store_.add_charged_job(job, now());
  if (!charged) return internal_error(res);
  if (!*charged) return reply_error(res, 402, "Insufficient credits");
  jobs_.submit(job, job_fault_for(config_.faults, config_.fault_delay, req.path));
  reply(res, 200, json{{"generation_id", job.id}, {"status", job.status}});
}

void AccountService::poll_generation(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto id = string_field(*body, "generation_id").value_or("");
  // The lookup takes the account too, so a job of another account is meant to look like an unknown
  // one.
  auto job = store_.job(id, account->id);
  if (!job) return internal_error(res);
  // An upscale's id is refused here as well. The body says "failed" so that a client that reads
  // the status stops polling.
  if (!*job || (*job)->kind != JobKind::generation)
    return reply(res, 404, json{{"status", "failed"}, {"error", "Generation not found"}});
  // Changes a copy: a configured fault can alter the video name in this answer while the stored
  // job stays as it was.
  Job shown = **job;
  shown.video_name = announced_video(config_.faults, req.path, shown.video_name);
  answer_job(shown, res, true);
}

void AccountService::upscale(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto upscaler = string_field(*body, "upscaler").value_or("");
  auto target = string_field(*body, "target").value_or("");
  auto video_url = string_field(*body, "video_url").value_or("");
  auto price = upscale_price(upscaler);
  if (!price) return reply_error(res, 400, "Unknown upscaler: " + upscaler);
  if (!upscale_long_side(target)) return reply_error(res, 400, "Unsupported target: " + target);
  auto video = own_file(video_url, "videos");
  // A URL that isn't one of ours takes the same path as a video the account doesn't own, without
  // asking the store.
  auto owned = video ? store_.owns_video(account->id, *video) : Result<bool>(false);
  if (!owned) return internal_error(res);
  if (!*owned) return reply_error(res, 400, "Unknown video: not a video made for this account");

  Job job;
  job.id = new_id();
  job.account_id = account->id;
  job.kind = JobKind::upscale;
  job.status = "processing";
  job.cost = *price;
  job.input = json{{"video", *video}, {"target", target}, {"upscaler", upscaler}}.dump();
  auto charged = store_.add_charged_job(job, now());
  if (!charged) return internal_error(res);
  if (!*charged) return reply_error(res, 402, "Insufficient credits");
  jobs_.submit(job, job_fault_for(config_.faults, config_.fault_delay, req.path));
  // These URLs act as a handle: install() adds no route for them, and the client sends both back
  // to /upscale/poll, which takes the id out again.
  std::string request_url = url_for("/upscale/requests/" + job.id);
  reply(res, 200,
        json{{"request_id", job.id},
             {"status", job.status},
             {"status_url", request_url + "/status"},
             {"response_url", request_url}});
}

void AccountService::poll_upscale(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto status_url = string_field(*body, "status_url").value_or("");
  auto response_url = string_field(*body, "response_url").value_or("");
  // Both URLs are the ones /upscale answered; the job id is their last path segment.
  static const std::regex request_path{"/upscale/requests/(" + std::string(kId) + ")$"};
  std::smatch match;
  std::optional<Job> job;
  // The pattern is tied to the end alone, so any address may come before it. The status URL must
  // then be exactly the response URL plus "/status"; two URLs from different jobs don't match.
  if (std::regex_search(response_url, match, request_path) &&
      status_url == response_url + "/status") {
    auto found = store_.job(match[1].str(), account->id);
    if (!found) return internal_error(res);
    if (*found && (*found)->kind == JobKind::upscale) job = **found;
  }
  // A malformed URL, an unknown id and a job that isn't an upscale all end here with the same
  // answer.
  if (!job) return reply(res, 404, json{{"status", "failed"}, {"error", "Upscale not found"}});
  job->video_name = announced_video(config_.faults, req.path, job->video_name);
  answer_job(*job, res, false);
}

void AccountService::create_checkout(const Request& req, Response& res) {
  auto account = authenticate(req, res);
  if (!account) return;
  auto body = object_body(req, res);
  if (!body) return;
  auto pack_id = string_field(*body, "pack").value_or("");
  auto pack = credit_pack(pack_id);
  if (!pack) return reply_error(res, 400, "Unknown pack: " + pack_id);
  // The pack's credits are written into the checkout together with its id, so the amount is fixed
  // when the checkout is made.
  Checkout checkout{new_id(), account->id, pack_id, pack->credits, "open"};
  if (!store_.add_checkout(checkout, now())) return internal_error(res);
  reply(res, 200, json{{"checkout_url", url_for("/checkout/" + checkout.id)}});
}

// Opened by a browser, which sends no session token, so the id in the link is all that gives
// access.
void AccountService::show_checkout(const Request& req, Response& res) {
  auto checkout = store_.checkout(req.matches[1].str());
  if (!checkout) return internal_error(res);
  auto pack = *checkout ? credit_pack((*checkout)->pack) : std::nullopt;
  auto account =
      *checkout ? store_.account((*checkout)->account_id) : Result<std::optional<Account>>();
  // The pack is tested first: with no checkout it is empty, so the placeholder account result is
  // not looked at.
  if (!pack || !account || !*account) {
    res.status = 404;
    res.set_content(notice_page("Checkout not found", "This checkout link is not valid."),
                    "text/html; charset=utf-8");
    return;
  }
  res.set_content(checkout_page(**checkout, *pack, (*account)->email), "text/html; charset=utf-8");
}

namespace {

void checkout_notice(Response& res, int status, std::string_view title, std::string_view text) {
  res.status = status;
  res.set_content(notice_page(title, text), "text/html; charset=utf-8");
}

}  // namespace

void AccountService::pay_checkout(const Request& req, Response& res) {
  auto outcome = store_.pay_checkout(req.matches[1].str());
  if (!outcome) return internal_error(res);
  switch (*outcome) {
    // Paying twice, say by a double click, ends on the same success link. 303 tells the browser to
    // follow with a GET after its POST.
    case CheckoutOutcome::done:
    case CheckoutOutcome::already_paid:
      return res.set_redirect(std::string(kPaymentSuccess), 303);
    case CheckoutOutcome::already_cancelled:
      return checkout_notice(res, 409, "Checkout cancelled", "This checkout was cancelled.");
    case CheckoutOutcome::not_found:
      return checkout_notice(res, 404, "Checkout not found", "This checkout link is not valid.");
  }
}

void AccountService::cancel_checkout(const Request& req, Response& res) {
  auto outcome = store_.cancel_checkout(req.matches[1].str());
  if (!outcome) return internal_error(res);
  switch (*outcome) {
    // The mirror of paying: a repeated cancel redirects as the first did, while a paid checkout
    // stays paid and answers 409.
    case CheckoutOutcome::done:
    case CheckoutOutcome::already_cancelled:
      return res.set_redirect(std::string(kPaymentCancel), 303);
    case CheckoutOutcome::already_paid:
      return checkout_notice(res, 409, "Checkout complete",
                             "This checkout is already paid; it cannot be cancelled.");
    case CheckoutOutcome::not_found:
      return checkout_notice(res, 404, "Checkout not found", "This checkout link is not valid.");
  }
}

void AccountService::telemetry(const Request& req, Response& res) {
  // Set before any return, so the page can read the error replies too.
  allow_any_origin(res);
  auto body = object_body(req, res);
  if (!body) return;
  auto message = string_field(*body, "message");
  if (!message) return reply_error(res, 400, "Missing message");
  // One JSON object per line; dump() escapes line breaks in the message, so a report can't spread
  // over several lines.
  json line{{"received_at", utc_now_text()}, {"message", *message}};
  if (auto step = string_field(*body, "step")) line["step"] = *step;
  // Accepts text or a number and leaves out anything else without refusing the report.
  if (auto it = body->find("user_id"); it != body->end() && (it->is_string() || it->is_number()))
    line["user_id"] = *it;
  {
    // Covers opening, writing and flushing, so reports that arrive together don't mix in the file.
    std::lock_guard lock(telemetry_mutex_);
    std::ofstream log(config_.data_dir / "telemetry.log", std::ios::app);
    log << line.dump() << '\n';
    if (!log.flush()) return internal_error(res);
  }
  res.status = 204;
}

void AccountService::update_check(const Request& req, Response& res) {
  // The version is the third path segment; the first two are matched but not used.
  auto current = parse_version(req.matches[3].str());
  if (!current) return reply_error(res, 400, "Invalid version: " + req.matches[3].str());
  // Answers 204 when there is no offer or the app is as new: 1.2.0 asking about 1.2.0 gets
  // nothing. The configured version must be one parse_version() accepts, since its result is used
  // directly.
  if (!config_.update || !(*parse_version(config_.update->version) > *current)) {
    res.status = 204;
    return;
  }
  std::error_code ec;
  // The package file's modification time serves as the publication date, so an unreadable package
  // gives a 500 here, before the app tries to download it.
  auto modified = std::filesystem::last_write_time(config_.update->package, ec);
  if (ec) return internal_error(res);
  reply(res, 200,
        json{{"version", config_.update->version},
             {"notes", "Trevane " + config_.update->version},
             {"pub_date", rfc3339(modified)},
             {"url", url_for(package_path(*config_.update))},
             {"signature", config_.update_signature}});
}

}  // namespace trevane::standin
