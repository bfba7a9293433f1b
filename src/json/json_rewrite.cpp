#include "json/json_rewrite.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

#include "json/json_scalars.hpp"
#include "platform/utf8.hpp"

namespace trevane::json_text {
namespace {

// Reads the text once, front to back, and writes each value as it is read. An object's
// members are written in the order read and put in key order when the object closes (the
// files this program writes are in key order already, so that is rarely needed).
class Rewriter {
 public:
  Rewriter(std::string_view in, int max_depth, std::string& out)
      : in_(in), max_depth_(max_depth), out_(out) {}

  bool run() {
    skip_space();
    if (!value(0)) return false;
    skip_space();
    return at_ == in_.size();
  }

 private:
  // A member of an open object: its key as it stands in the text, its own text in out_.
  struct Member {
    std::string_view key;
    size_t begin, end;
  };

  bool more() const { return at_ < in_.size(); }
  bool next_is(char c) const { return more() && in_[at_] == c; }
  bool take(char c) {
    if (!next_is(c)) return false;
    ++at_;
    return true;
  }
  void skip_space() {
    while (more() && (in_[at_] == ' ' || in_[at_] == '\n' || in_[at_] == '\r' || in_[at_] == '\t'))
      ++at_;
  }
  bool digits() {
    size_t start = at_;
    while (more() && in_[at_] >= '0' && in_[at_] <= '9') ++at_;
    return at_ > start;
  }

  bool value(int depth) {
    if (!more()) return false;
    switch (in_[at_]) {
      case '{':
        return object(depth + 1);
      case '[':
        return array(depth + 1);
      case '"':
        return string(false);
      case 't':
        return word("true");
      case 'f':
        return word("false");
      case 'n':
        return word("null");
      default:
        return number();
    }
  }

  bool word(std::string_view word) {
    if (in_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    out_ += word;
    return true;
  }

  bool array(int depth) {
    if (depth > max_depth_) return false;
    ++at_;
    out_.push_back('[');
    skip_space();
    if (!take(']')) {
      while (true) {
        if (!value(depth)) return false;
        skip_space();
        if (take(']')) break;
        if (!take(',')) return false;
        out_.push_back(',');
        skip_space();
      }
    }
    out_.push_back(']');
    return true;
  }

  bool object(int depth) {
    if (depth > max_depth_) return false;
    ++at_;
    out_.push_back('{');
    skip_space();
    if (!take('}')) {
      size_t first = members_.size();
      while (true) {
        if (!next_is('"')) return false;
        Member member{{}, out_.size(), 0};
        size_t key_at = at_ + 1;
        if (!string(true)) return false;
        member.key = in_.substr(key_at, at_ - 1 - key_at);
        skip_space();
        if (!take(':')) return false;
        out_.push_back(':');
        skip_space();
        if (!value(depth)) return false;
        member.end = out_.size();
        members_.push_back(member);
        skip_space();
        if (take('}')) break;
        if (!take(',')) return false;
        out_.push_back(',');
        skip_space();
      }
      if (!put_in_key_order(first)) return false;
      members_.resize(first);
    }
    out_.push_back('}');
    return true;
  }

  // Rewrites the text of the members from `first` on in ascending key order. False for a key
  // that appears twice.
  bool put_in_key_order(size_t first) {
    auto begin = members_.begin() + first, end = members_.end();
    auto before = [](const Member& a, const Member& b) { return a.key < b.key; };
    auto not_before = [](const Member& a, const Member& b) { return !(a.key < b.key); };
    if (std::adjacent_find(begin, end, not_before) == end) return true;
    size_t start = begin->begin, stop = (end - 1)->end;
    std::sort(begin, end, before);
    auto same = [](const Member& a, const Member& b) { return a.key == b.key; };
    if (std::adjacent_find(begin, end, same) != end) return false;
    spare_.assign(out_, start, stop - start);
    size_t at = start;
    for (auto m = begin; m != end; ++m) {
      if (m != begin) out_[at++] = ',';
      out_.replace(at, m->end - m->begin, spare_, m->begin - start, m->end - m->begin);
      at += m->end - m->begin;
    }
    return true;
  }

  // Reads the string literal at at_ and writes it to out_ with compact()'s escapes. A key
  // must be free of escapes (keys are compared as they stand; nlohmann judges the rare rest).
  bool string(bool key) {
    size_t start = ++at_;
    bool non_ascii = false;
    out_.push_back('"');
    while (true) {
      size_t run = plain_run(in_.substr(at_), non_ascii);
      out_.append(in_.data() + at_, run);
      at_ += run;
      if (!more()) return false;
      char c = in_[at_++];
      if (c == '"') break;
      if (c != '\\' || key || !escape()) return false;  // control characters must be escaped
    }
    out_.push_back('"');
    // Escapes are ASCII, so the literal holds the same non-ASCII bytes as the text.
    return !non_ascii || platform::is_valid_utf8(in_.substr(start, at_ - 1 - start));
  }

  // The escape after a backslash, written as compact() writes the character.
  bool escape() {
    if (!more()) return false;
    switch (char c = in_[at_++]) {
      case '"':
      case '\\':
        return put(c);
      case '/':
        return put('/');
      case 'b':
        return put('\b');
      case 'f':
        return put('\f');
      case 'n':
        return put('\n');
      case 'r':
        return put('\r');
      case 't':
        return put('\t');
      case 'u':
        return code_point();
      default:
        return false;
    }
  }
  bool put(char c) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || c == '"' || c == '\\')
      append_escape(out_, c);
    else
      out_.push_back(c);
    return true;
  }

  // \uXXXX outside the surrogates (pairs are left to nlohmann), as UTF-8.
  bool code_point() {
    if (in_.size() - at_ < 4) return false;
    unsigned code = 0;
    auto [end, error] = std::from_chars(in_.data() + at_, in_.data() + at_ + 4, code, 16);
    if (error != std::errc() || end != in_.data() + at_ + 4) return false;
    at_ += 4;
    if (code >= 0xD800 && code <= 0xDFFF) return false;
    if (code < 0x80) return put(char(code));
    if (code < 0x800) {
      out_.push_back(char(0xC0 | code >> 6));
    } else {
      out_.push_back(char(0xE0 | code >> 12));
      out_.push_back(char(0x80 | (code >> 6 & 0x3F)));
    }
    out_.push_back(char(0x80 | (code & 0x3F)));
    return true;
  }

  // Integers stay integers, kept as nlohmann keeps them (signed when negative, "-0" is 0);
  // other numbers are doubles.
  bool number() {
    size_t start = at_;
    take('-');
    if (!take('0') && !digits()) return false;
    bool integer = true;
    if (take('.')) {
      integer = false;
      if (!digits()) return false;
    }
    if (take('e') || take('E')) {
      integer = false;
      if (!take('+')) take('-');
      if (!digits()) return false;
    }
    const char *first = in_.data() + start, *last = in_.data() + at_;
    if (integer && *first == '-') {
      std::int64_t value;
      auto [end, error] = std::from_chars(first, last, value);
      if (error != std::errc() || end != last) return false;
      append_integer(out_, value);
    } else if (integer) {
      std::uint64_t value;
      auto [end, error] = std::from_chars(first, last, value);
      if (error != std::errc() || end != last) return false;
      append_integer(out_, value);
    } else {
      double value;
      auto [end, error] = std::from_chars(first, last, value);
      if (error != std::errc() || end != last || !std::isfinite(value)) return false;
      append_double(out_, value);
    }
    return true;
  }

  std::string_view in_;
  size_t at_ = 0;
  int max_depth_;
  std::string& out_;
  std::vector<Member> members_;  // of all open objects, innermost last
  std::string spare_;            // an object's members while they are put in order
};

}  // namespace

bool rewrite_compact(std::string_view text, int max_depth, std::string& out) {
  return Rewriter(text, max_depth, out).run();
}

}  // namespace trevane::json_text
