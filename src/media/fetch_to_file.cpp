#include "media/fetch_to_file.hpp"

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace trevane::media {
namespace {

constexpr size_t kBufferSize = 1 << 20;  // fewer, larger writes; memory stays bounded

// The body's new file beside the target, written through a buffer. Nothing is created before
// open(); the file is removed again unless commit() puts it in the target's place.
class BodyFile {
 public:
  explicit BodyFile(std::filesystem::path target) : target_(std::move(target)) {}

  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t size() const { return size_; }

  // The new file takes the umask like any newly written file would.
  bool open() {
    auto file = platform::PendingFile::create(target_);
    if (!file) return failed(std::move(file.error()));
    file_.emplace(std::move(*file));
    return true;
  }

  bool append(std::string_view chunk) {
    size_ += chunk.size();
    if (buffer_.size() + chunk.size() > kBufferSize && !flush()) return false;
    if (chunk.size() >= kBufferSize) return write(chunk);
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    return true;
  }

  // Writes what is left and renames the file onto the target.
  bool commit() {
    if (!file_) return failed(platform::os_error_text(EBADF));
    if (!flush()) return false;
    if (auto committed = file_->commit(); !committed) return failed(std::move(committed.error()));
    return true;
  }

 private:
  bool flush() {
    bool ok = write(std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
    return ok;
  }

  bool write(std::string_view bytes) {
    if (auto written = file_->write(bytes); !written) return failed(std::move(written.error()));
    return true;
  }

  bool failed(std::string text) {
    if (!error_) error_ = std::move(text);
    return false;
  }

  std::filesystem::path target_;
  std::optional<platform::PendingFile> file_;
  std::vector<char> buffer_;
  std::uint64_t size_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<std::uint64_t, FetchError> fetch_to_file(const platform::HttpClient& client,
                                                       const std::string& url,
                                                       const std::filesystem::path& target,
                                                       const HeadCheck& check,
                                                       std::size_t max_bytes) {
  using Kind = FetchError::Kind;
  BodyFile file(target);
  std::optional<std::string> refusal;
  bool head_seen = false;
  bool accepted = false;  // the head passed the check and the file is open

  auto on_head = [&](const platform::HttpResponse& head) {
    head_seen = true;
    if (auto checked = check(head); !checked) {
      refusal = checked.error();
      return false;
    }
    accepted = file.open();
    return accepted;
  };
  // Nothing is written before the head has been checked and the file opened.
  auto sink = [&](std::string_view chunk) { return accepted && file.append(chunk); };

  platform::HttpRequest request;
  request.url = url;
  auto reply = client.send_streaming(request, sink, on_head, max_bytes);
  if (refusal) return std::unexpected(FetchError{Kind::refused, *refusal});
  if (file.error()) return std::unexpected(FetchError{Kind::write, *file.error()});
  if (!reply) {
    return std::unexpected(FetchError{head_seen ? Kind::body : Kind::no_reply, reply.error()});
  }
  if (reply->body_error) return std::unexpected(FetchError{Kind::body, *reply->body_error});
  if (!file.commit()) return std::unexpected(FetchError{Kind::write, *file.error()});
  return file.size();
}

}  // namespace trevane::media
