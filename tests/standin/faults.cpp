/*
 * Turns the configured fault list into effects on one request path or one job. Request faults act
 * at once, by sleeping, shutting the connection or filling in an error response, and the boolean
 * result tells the caller whether to go on with its own answer. Job faults are only packed into a
 * JobFault, which the job runner acts on later. Nothing is kept between calls: each decision is a
 * fresh scan of the list against the path.
 */
#include "faults.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <charconv>
#include <filesystem>
#include <thread>

#include "pages.hpp"

namespace trevane::standin {
namespace {

// Gives empty text for a socket that is neither IPv4 nor IPv6.
std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(address).sin_addr, text, sizeof text);
  } else if (address.ss_family == AF_INET6) {
    inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(address).sin6_addr, text,
              sizeof text);
  }
  return text;
}

// Ports are stored in network byte order, so the bytes 0x1F 0x90 read as 8080. Other address
// families give -1, which is no real port.
int port_of(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
  if (address.ss_family == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
  return -1;
}

// The HTTP library hands handlers no socket, so the request's connection is found among the
// process's descriptors by its two ends and shut down: the client then sees the connection
// close before any reply.
void drop_connection(const httplib::Request& request) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", ec)) {
    std::string name = entry.path().filename().string();
    int fd = -1;
    // A name that does not begin with a number is skipped.
    if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc{}) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    // Fails for descriptors that are not sockets, such as open files and pipes.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0) continue;
    // Fails for the listening socket, which has no peer.
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) continue;
    if (port_of(local) == request.local_port && port_of(peer) == request.remote_port &&
        address_text(peer) == request.remote_addr) {
      // Shut down but not closed: the HTTP library still owns the descriptor and closes it later.
      // Closing it here would free the number for reuse while the library still holds it.
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

bool any_applies(const std::vector<Fault>& faults, FaultKind kind, std::string_view path) {
  for (const auto& fault : faults)
    if (fault.kind == kind && fault.applies_to(path)) return true;
  return false;
}

}  // namespace

bool apply_request_faults(const std::vector<Fault>& faults, std::chrono::milliseconds delay,
                          const httplib::Request& request, httplib::Response& response) {
  const std::string& path = request.path;
  // The delay does not answer the request, so it combines with the faults below: slow with drop
  // waits first, then cuts the connection. The sleep holds the thread that is handling the
  // request.
  if (any_applies(faults, FaultKind::slow, path)) std::this_thread::sleep_for(delay);
  // From here the first matching fault wins, in the order drop, HTML page, 401, 500.
  if (any_applies(faults, FaultKind::drop, path)) {
    drop_connection(request);
    response.status = 500;  // never reaches the client
    return true;
  }
  if (any_applies(faults, FaultKind::html_error_page, path)) {
    response.status = 524;
    response.set_content(gateway_timeout_page(), "text/html; charset=utf-8");
    return true;
  }
  if (any_applies(faults, FaultKind::unauthorized, path)) {
    response.status = 401;
    response.set_content(R"({"error":"Unauthorized"})", "application/json");
    return true;
  }
  if (any_applies(faults, FaultKind::server_error, path)) {
    response.status = 500;
    response.set_content(R"({"error":"Internal server error"})", "application/json");
    return true;
  }
  return false;
}

JobFault job_fault_for(const std::vector<Fault>& faults, std::chrono::milliseconds delay,
                       std::string_view path) {
  JobFault fault;
  // Without a match the delay keeps its default of zero and the job starts at once.
  if (any_applies(faults, FaultKind::slow_jobs, path)) fault.delay = delay;
  fault.fail = any_applies(faults, FaultKind::fail_jobs, path);
  return fault;
}

std::string announced_video(const std::vector<Fault>& faults, std::string_view path,
                            const std::string& video_name) {
  // New ids are random, so this one is never a rendered video's.
  if (any_applies(faults, FaultKind::unknown_video, path))
    return "00000000000000000000000000000000.mp4";
  return video_name;
}

}  // namespace trevane::standin
