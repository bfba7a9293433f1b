#include "media/fetch_to_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <utility>
#include <vector>

#include "platform/files.hpp"
#include "platform/os_error.hpp"

namespace trevane::media {
namespace {

constexpr size_t kBufferSize = 1 << 20;  // fewer, larger writes; memory stays bounded

class BodyFile {
 public:
  explicit BodyFile(std::filesystem::path target) : target_(std::move(target)) {}
  ~BodyFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
  }
  BodyFile(const BodyFile&) = delete;
  BodyFile& operator=(const BodyFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  const std::optional<std::string>& error() const { return error_; }
  std::uint64_t size() const { return size_; }

  // The temporary file takes the umask like any newly written file would.
  bool open() {
    for (int attempt = 0; attempt < 8; ++attempt) {
      temporary_ = platform::temporary_path_beside(target_);
      fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd_ >= 0) return true;
      if (errno != EEXIST) break;
    }
    temporary_.clear();
    return failed(errno);
  }

  bool append(std::string_view chunk) {
    size_ += chunk.size();
    if (buffer_.size() + chunk.size() > kBufferSize && !flush()) return false;
    if (chunk.size() >= kBufferSize) return write_all(chunk);
    buffer_.insert(buffer_.end(), chunk.begin(), chunk.end());
    return true;
  }

  // Writes what is left, closes the file and renames it onto the target.
  bool commit() {
    if (!flush()) return false;
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) return failed(errno);
    if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failed(errno);
    temporary_.clear();
    return true;
  }

 private:
  bool flush() {
    bool ok = write_all(std::string_view(buffer_.data(), buffer_.size()));
    buffer_.clear();
    return ok;
  }

  bool write_all(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return failed(errno);
      }
      bytes.remove_prefix(size_t(n));
    }
    return true;
  }

  bool failed(int error_number) {
    if (!error_) error_ = platform::os_error_text(error_number);
    return false;
  }

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  int fd_ = -1;
  std::vector<char> buffer_;
  std::uint64_t size_ = 0;
  std::optional<std::string> error_;
};

}  // namespace

std::expected<std::uint64_t, FetchError> fetch_to_file(const platform::HttpClient& client,
                                                       const std::string& url,
                                                       const std::filesystem::path& target,
                                                       const HeadCheck& check) {
  using Kind = FetchError::Kind;
  BodyFile file(target);
  std::optional<std::string> refusal;
  bool head_seen = false;

  auto on_head = [&](const platform::HttpResponse& head) {
    head_seen = true;
    if (auto checked = check(head); !checked) {
      refusal = checked.error();
      return false;
    }
    return file.open();
  };
  auto sink = [&](std::string_view chunk) { return file.append(chunk); };

  platform::HttpRequest request;
  request.url = url;
  auto reply = client.send_streaming(request, sink, on_head);
  if (refusal) return std::unexpected(FetchError{Kind::refused, *refusal});
  if (file.error()) return std::unexpected(FetchError{Kind::write, *file.error()});
  if (!reply) {
    return std::unexpected(FetchError{head_seen ? Kind::body : Kind::no_reply, reply.error()});
  }
  if (reply->body_error) return std::unexpected(FetchError{Kind::body, *reply->body_error});
  if (!head_seen && !on_head(*reply)) {
    if (refusal) return std::unexpected(FetchError{Kind::refused, *refusal});
    return std::unexpected(FetchError{Kind::write, file.error().value_or("")});
  }
  if (!file.commit()) return std::unexpected(FetchError{Kind::write, *file.error()});
  return file.size();
}

}  // namespace trevane::media
