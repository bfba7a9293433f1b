// The writers of json_text.hpp: compact and pretty text of a tree.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "json/json_scalars.hpp"
#include "json/json_text.hpp"
#include "platform/utf8.hpp"

namespace trevane::json_text {

namespace {

// Appends `text` quoted; true when it holds non-ASCII bytes.
bool append_quoted_text(std::string& out, std::string_view text) {
  bool non_ascii = false;
  out.push_back('"');
  while (true) {
    size_t run = plain_run(text, non_ascii);
    out.append(text.data(), run);
    if (run == text.size()) break;
    append_escape(out, text[run]);
    text.remove_prefix(run + 1);
  }
  out.push_back('"');
  return non_ascii;
}

// A string of a tree may hold any bytes. nlohmann's writer replaces invalid UTF-8 with
// U+FFFD in its own way, so such (rare) strings are left to it.
void append_tree_string(std::string& out, const std::string& text) {
  size_t start = out.size();
  if (!append_quoted_text(out, text) || platform::is_valid_utf8(text)) return;
  out.resize(start);
  out += json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

// Writes a tree in the compact or the pretty form. Members come out in ascending byte order
// of their keys, the order of nlohmann's map. With a sink, the text goes there in pieces.
class TreeWriter {
 public:
  using Sink = std::function<bool(std::string_view)>;
  static constexpr size_t kPiece = 256 * 1024;

  TreeWriter(bool pretty, const Sink* sink) : pretty_(pretty), sink_(sink) {
    if (sink_) text_.reserve(2 * kPiece);
  }

  // False when the sink stopped the writing.
  bool write(const json& value, int level) {
    switch (value.type()) {
      case json::value_t::object: {
        const auto& members = value.get_ref<const json::object_t&>();
        if (members.empty()) {
          text_ += "{}";
          return true;
        }
        text_.push_back('{');
        bool first = true;
        for (const auto& [key, member] : members) {
          next_line(first, level + 1);
          append_tree_string(text_, key);
          text_.append(": ", pretty_ ? 2 : 1);
          if (!write(member, level + 1) || !piece_done()) return false;
        }
        last_line(level);
        text_.push_back('}');
        return true;
      }
      case json::value_t::array: {
        const auto& items = value.get_ref<const json::array_t&>();
        if (items.empty()) {
          text_ += "[]";
          return true;
        }
        text_.push_back('[');
        bool first = true;
        for (const auto& item : items) {
          next_line(first, level + 1);
          if (!write(item, level + 1) || !piece_done()) return false;
        }
        last_line(level);
        text_.push_back(']');
        return true;
      }
      case json::value_t::string:
        append_tree_string(text_, value.get_ref<const std::string&>());
        return true;
      case json::value_t::boolean:
        text_ += value.get<bool>() ? "true" : "false";
        return true;
      case json::value_t::number_integer:
        append_integer(text_, value.get<std::int64_t>());
        return true;
      case json::value_t::number_unsigned:
        append_integer(text_, value.get<std::uint64_t>());
        return true;
      case json::value_t::number_float:
        append_double(text_, value.get<double>());
        return true;
      case json::value_t::null:
        text_ += "null";
        return true;
      default:  // binary and discarded values never come from JSON text
        text_ += value.dump(-1, ' ', false, json::error_handler_t::replace);
        return true;
    }
  }

  std::string& text() { return text_; }
  // Hands the rest to the sink; false when it stopped.
  bool flush() { return !sink_ || text_.empty() || (*sink_)(text_); }

 private:
  // Before an element: the comma after the one before, and in the pretty form a new line.
  void next_line(bool& first, int level) {
    if (!first) text_.push_back(',');
    first = false;
    if (pretty_) {
      text_.push_back('\n');
      text_.append(size_t(level) * 2, ' ');
    }
  }
  void last_line(int level) {
    if (!pretty_) return;
    text_.push_back('\n');
    text_.append(size_t(level) * 2, ' ');
  }
  bool piece_done() {
    if (!sink_ || text_.size() < kPiece) return true;
    bool go_on = (*sink_)(text_);
    text_.clear();
    return go_on;
  }

  bool pretty_;
  const Sink* sink_;
  std::string text_;
};

// The pretty form of a long array (the history list) is written in slices of its items on a
// few threads at once: the walk through a large tree mostly waits for memory, and threads wait
// side by side. The slices reach the sink in order. The calling thread writes slices as well,
// so the writing also ends when no helper thread could be started.
class SlicedArrayWriter {
 public:
  static constexpr size_t kSliceItems = 32;
  static constexpr int kHelpers = 3;

  explicit SlicedArrayWriter(const json::array_t& items)
      : items_(items),
        slices_((items.size() + kSliceItems - 1) / kSliceItems),
        texts_(slices_),
        done_(slices_, false) {}

  bool write(const TreeWriter::Sink& sink) {
    std::vector<std::jthread> helpers;
    try {
      for (int i = 0; i < kHelpers; ++i)
        helpers.emplace_back([this] {
          while (write_next_slice()) {
          }
        });
    } catch (const std::system_error&) {
      // Fewer helpers: this thread writes more slices itself.
    }
    bool go_on = sink("[");
    for (size_t k = 0; go_on && k < slices_; ++k) go_on = sink(slice(k));
    stop_ = true;
    return go_on && sink("\n]");
  }

 private:
  // Writes the first slice that nobody has taken yet; false when none is left.
  bool write_next_slice() {
    size_t k = next_.fetch_add(1);
    if (k >= slices_ || stop_) return false;
    TreeWriter writer(true, nullptr);
    // Below malloc's threshold for mapping fresh memory, so a thread's slices reuse theirs.
    writer.text().reserve(64 * 1024);
    for (size_t i = k * kSliceItems; i < std::min(items_.size(), (k + 1) * kSliceItems); ++i) {
      writer.text() += i == 0 ? "\n  " : ",\n  ";
      writer.write(items_[i], 1);
    }
    std::lock_guard lock(mutex_);
    texts_[k] = std::move(writer.text());
    done_[k] = true;
    written_.notify_all();
    return true;
  }

  // The text of slice k. While it is not written yet, this thread writes slices as well, as
  // long as any are left.
  std::string slice(size_t k) {
    while (true) {
      {
        std::unique_lock lock(mutex_);
        if (next_ >= slices_) written_.wait(lock, [&] { return done_[k]; });
        if (done_[k]) return std::move(texts_[k]);
      }
      write_next_slice();
    }
  }

  const json::array_t& items_;
  const size_t slices_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable written_;
  std::vector<std::string> texts_;  // guarded by mutex_, as done_
  std::vector<bool> done_;
};

}  // namespace

std::string compact(const json& value) {
  TreeWriter writer(false, nullptr);
  writer.write(value, 0);
  return std::move(writer.text());
}

std::string pretty(const json& value) {
  TreeWriter writer(true, nullptr);
  writer.write(value, 0);
  return std::move(writer.text());
}

bool write_pretty(const json& value, const std::function<bool(std::string_view)>& sink) {
  if (value.is_array() && value.size() > SlicedArrayWriter::kSliceItems)
    return SlicedArrayWriter(value.get_ref<const json::array_t&>()).write(sink);
  TreeWriter writer(true, &sink);
  return writer.write(value, 0) && writer.flush();
}

void append_quoted(std::string& out, std::string_view text) {
  append_quoted_text(out, text);
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_quoted(out, text);
  return out;
}

}  // namespace trevane::json_text
