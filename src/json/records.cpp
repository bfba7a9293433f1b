/*
 * Turns JSON trees into request structs and result structs into compact JSON text. Reading is
 * table driven: a public reader lists its fields, read_record fills one slot per table entry, and
 * small accessors move the slots into the struct by index. The first problem met ends the reading
 * and comes back as the error message. Writing builds no tree: ObjectWriter appends members to one
 * string in the order of the calls.
 */
#include "json/records.hpp"

#include <array>
#include <span>

#include "json/json_text.hpp"

namespace trevane {
namespace {

using nlohmann::json;

enum class Kind { Text, OptionalText, OptionalF64 };

// The name is compared only with object keys; for an array the entry's place in the table decides
// which item it reads.
struct Field {
  std::string_view name;
  Kind kind;
};

// A field's value once read: absent, or a text, or a number.
using Slot = std::optional<std::variant<std::monostate, std::string, double>>;

// A null in an optional field gives a filled slot holding monostate, not an empty one, so
// read_record can tell "read as null" from "not seen yet".
Result<Slot> read_field(const Field& field, const json& value) {
  switch (field.kind) {
    case Kind::Text:
      if (!value.is_string()) return fail(json_text::invalid_type(value, "a string"));
      return Slot{value.get<std::string>()};
    case Kind::OptionalText:
      if (value.is_null()) return Slot{std::monostate{}};
      if (!value.is_string()) return fail(json_text::invalid_type(value, "a string"));
      return Slot{value.get<std::string>()};
    case Kind::OptionalF64:
      if (value.is_null()) return Slot{std::monostate{}};
      // Integers pass as well, so 1 is read as 1.0.
      if (!value.is_number()) return fail(json_text::invalid_type(value, "f64"));
      return Slot{value.get<double>()};
  }
  return fail("unreachable");
}

// Reads a record from an object (keys visited in ascending order, unknown ones skipped) or
// from an array holding the fields in order.
template <size_t N>
Result<std::array<Slot, N>> read_record(const json& value, const std::array<Field, N>& fields,
                                        std::string_view record_name) {
  // An empty slot means that no member has been seen for that field; the object branch relies on
  // this to find what is missing.
  std::array<Slot, N> slots;
  if (value.is_object()) {
    for (const auto& [key, member] : value.items()) {
      for (size_t i = 0; i < N; ++i) {
        if (fields[i].name != key) continue;
        if (slots[i]) return fail("duplicate field `" + std::string(key) + "`");
        auto slot = read_field(fields[i], member);
        if (!slot) return fail(slot.error());
        slots[i] = std::move(*slot);
      }
    }
    // Runs after all members were read, so {"model":5} reports the wrong type rather than a
    // missing field. Among missing texts the first in table order is named. Optional fields get
    // monostate, because the accessors dereference their slot without a check.
    for (size_t i = 0; i < N; ++i) {
      if (slots[i]) continue;
      if (fields[i].kind == Kind::Text)
        return fail("missing field `" + std::string(fields[i].name) + "`");
      slots[i] = std::monostate{};
    }
    return slots;
  }
  if (value.is_array()) {
    for (size_t i = 0; i < N; ++i) {
      // Checked item by item, so a wrong type early in a short array is reported before its
      // length. The array form has no optional tail: a GenerationRequest needs all 8 items, with
      // null for an absent cfg_scale.
      if (i >= value.size())
        return fail("invalid length " + std::to_string(value.size()) + ", expected struct " +
                    std::string(record_name) + " with " + std::to_string(N) + " elements");
      auto slot = read_field(fields[i], value[i]);
      if (!slot) return fail(slot.error());
      slots[i] = std::move(*slot);
    }
    if (value.size() > N)
      return fail("invalid length " + std::to_string(value.size()) +
                  ", expected fewer elements in array");
    return slots;
  }
  return fail(json_text::invalid_type(value, "struct " + std::string(record_name)));
}

// Only for fields of Kind::Text after read_record succeeded: std::get throws when the slot holds
// anything else. The string is moved out, so a slot can be taken once.
std::string text(Slot& slot) {
  return std::get<std::string>(std::move(*slot));
}

// The slot must be filled; monostate, from a null or a missing member, becomes nullopt.
std::optional<std::string> optional_text(Slot& slot) {
  if (auto* s = std::get_if<std::string>(&*slot)) return std::move(*s);
  return std::nullopt;
}

std::optional<double> optional_number(const Slot& slot) {
  if (auto* d = std::get_if<double>(&*slot)) return *d;
  return std::nullopt;
}

// Writes {"key":value,...} straight into one buffer.
class ObjectWriter {
 public:
  ObjectWriter() {
    out_.reserve(128);
    out_.push_back('{');
  }
  ObjectWriter& text(std::string_view key, std::string_view value) {
    this->key(key);
    json_text::append_quoted(out_, value);
    return *this;
  }
  ObjectWriter& optional_text(std::string_view key, const std::optional<std::string>& value) {
    if (value) return text(key, *value);
    this->key(key);
    out_ += "null";
    return *this;
  }
  // Moves the buffer out, so this is the last call on a writer.
  std::string finish() {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  void key(std::string_view key) {
    // The buffer starts as "{", so a size above 1 means a member was already written and needs a
    // comma after it.
    if (out_.size() > 1) out_.push_back(',');
    json_text::append_quoted(out_, key);
    out_.push_back(':');
  }
  std::string out_;
};

}  // namespace

Result<GenerationRequest> generation_request_from_value(const json& value) {
  // The order here is also the order of array items and of the indexes below, which follow the
  // struct's members. A new field has to be placed alike in all three, and its kind must fit the
  // accessor used.
  static constexpr std::array<Field, 8> fields{{
      {"model", Kind::Text},
      {"first_frame_base64", Kind::Text},
      {"last_frame_base64", Kind::Text},
      {"prompt", Kind::Text},
      {"duration", Kind::Text},
      {"aspect_ratio", Kind::Text},
      {"negative_prompt", Kind::OptionalText},
      {"cfg_scale", Kind::OptionalF64},
  }};
  auto slots = read_record(value, fields, "GenerationRequest");
  if (!slots) return fail(slots.error());
  auto& s = *slots;
  return GenerationRequest{text(s[0]), text(s[1]), text(s[2]),          text(s[3]),
                           text(s[4]), text(s[5]), optional_text(s[6]), optional_number(s[7])};
}

Result<UpscaleRequest> upscale_request_from_value(const json& value) {
  static constexpr std::array<Field, 4> fields{{
      {"video_url", Kind::Text},
      {"upscaler", Kind::Text},
      {"target", Kind::Text},
      {"api_key", Kind::Text},
  }};
  auto slots = read_record(value, fields, "UpscaleRequest");
  if (!slots) return fail(slots.error());
  auto& s = *slots;
  return UpscaleRequest{text(s[0]), text(s[1]), text(s[2]), text(s[3])};
}

Result<PollRequest> poll_request_from_value(const json& value) {
  static constexpr std::array<Field, 4> fields{{
      {"provider", Kind::Text},
      {"status_url", Kind::Text},
      {"response_url", Kind::Text},
      {"api_key", Kind::Text},
  }};
  auto slots = read_record(value, fields, "PollRequest");
  if (!slots) return fail(slots.error());
  auto& s = *slots;
  return PollRequest{text(s[0]), text(s[1]), text(s[2]), text(s[3])};
}

std::string extracted_frames_to_json(const ExtractedFrames& r) {
  return ObjectWriter()
      .text("first_frame_path", r.first_frame_path)
      .text("last_frame_path", r.last_frame_path)
      .text("first_frame_base64", r.first_frame_base64)
      .text("last_frame_base64", r.last_frame_base64)
      .finish();
}

std::string stored_credentials_to_json(const StoredCredentials& r) {
  return ObjectWriter()
      .optional_text("auth_token", r.auth_token)
      .optional_text("fal_key", r.fal_key)
      .finish();
}

std::string submit_response_to_json(const SubmitResponse& r) {
  // The "type" member tells the reader which alternative was written, as both carry a provider.
  if (auto* q = std::get_if<QueueResponse>(&r))
    return ObjectWriter()
        .text("type", "Queued")
        .text("request_id", q->request_id)
        .text("status_url", q->status_url)
        .text("response_url", q->response_url)
        .text("provider", q->provider)
        .finish();
  const auto& d = std::get<DirectResult>(r);
  return ObjectWriter()
      .text("type", "Direct")
      .text("video_url", d.video_url)
      .text("provider", d.provider)
      .finish();
}

std::string poll_result_to_json(const PollResult& r) {
  return ObjectWriter()
      .text("status", r.status)
      .optional_text("video_url", r.video_url)
      .optional_text("error", r.error)
      .finish();
}

}  // namespace trevane
