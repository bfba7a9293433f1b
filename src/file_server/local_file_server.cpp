#include "file_server/local_file_server.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <glib-unix.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <future>
#include <list>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "file_server/preview_cache.hpp"
#include "file_server/previews.hpp"
#include "platform/base64.hpp"
#include "platform/memory.hpp"
#include "platform/protect.hpp"
#include "platform/unique_fd.hpp"
#include "storage/config_files.hpp"

namespace trevane::file_server {
namespace {

struct Server;
struct PreviewJob;

using Clock = std::chrono::steady_clock;

// One connection, from its accept until it is closed.
struct Connection {
  Server* server;
  GSocket* socket;         // a reference of our own, so its address is never reused meanwhile
  GSocketAddress* remote;  // the HTTP server's messages name their connection by it
  // The socket's stream, handed to the HTTP server for each request anew (a reference of our
  // own keeps it open while the connection is kept between requests).
  GSocketConnection* stream;
  // The request being read or answered, until the connection is taken back from the HTTP
  // server through it (a reference of our own); none between requests, when it is ours alone.
  SoupServerMessage* msg = nullptr;
  gulong disconnected_handler = 0;
  Clock::time_point since{};  // when the client connected, or when its last answer was sent
  bool serving = false;       // a request with the token is being answered
  GSource* grace = nullptr;   // closes it unless it sends a request with the token in time
  GSource* park = nullptr;    // takes the connection back once its answer is sent
  GSource* watch = nullptr;   // between requests: sees the next request, or the client hang up
  unsigned passed = 0;        // the last make_room() that passed it over
};

// Lives as long as the process; touched only on the server's thread, but for the fields up to
// `limits`, which the file workers read and nobody changes.
struct Server {
  std::string token;
  std::string page_origin;
  std::vector<std::filesystem::path> secrets;
  std::unique_ptr<PreviewCache> preview_cache;
  PreviewLimits limits;
  GMainContext* context = nullptr;
  SoupServer* soup = nullptr;
  GSocket* listener = nullptr;
  GSource* accepting = nullptr;         // while new connections are taken
  GSource* resume = nullptr;            // takes them again when a connection may make room
  std::list<Connection> connections{};  // oldest first
  unsigned passes = 0;                  // of make_room()
  int decoding = 0;                     // previews being made
  std::deque<PreviewJob*> waiting{};    // for a decode, oldest first
};

// --- connections ----------------------------------------------------------------------------
//
// The server accepts connections itself and hands each to the HTTP server, so that it knows
// each one and closes it itself when it must: it never holds more than its cap, whatever clients
// do, and keeps accepting after any failure (out of descriptors, say). A connection is closed at
// once when its request shows no token or has a body, when it has not shown the token within
// the grace time, when a new one needs its place, and when its client hangs up between
// requests. Between requests the connection is the server's own: the HTTP server, waiting on a
// kept connection, takes a hang-up that comes before any byte for the end of a request it never
// reports, and then neither closes the connection nor can give it back.

void start_accepting(Server& server);

void destroy_source(GSource*& source) {
  if (!source) return;
  g_source_destroy(source);
  g_source_unref(source);
  source = nullptr;
}

// Ends both directions; the HTTP server reads the end and closes the connection itself.
void hang_up(GSocket* socket) {
  g_socket_shutdown(socket, TRUE, TRUE, nullptr);
}

std::list<Connection>::iterator position(Server& server, const Connection& connection) {
  return std::find_if(server.connections.begin(), server.connections.end(),
                      [&](const Connection& c) { return &c == &connection; });
}

// Stops counting the connection, which is closed by now.
void forget(Server& server, const Connection& connection) {
  auto it = position(server, connection);
  destroy_source(it->grace);
  destroy_source(it->park);
  destroy_source(it->watch);
  if (it->msg) {
    g_signal_handler_disconnect(it->msg, it->disconnected_handler);
    g_object_unref(it->msg);
  }
  g_object_unref(it->stream);
  g_object_unref(it->socket);
  g_object_unref(it->remote);
  server.connections.erase(it);
  start_accepting(server);
}

// The HTTP server has closed the connection.
void on_disconnected(SoupServerMessage*, gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  forget(*connection.server, connection);
}

// Follows `msg`, the connection's newest request.
void follow(Connection& connection, SoupServerMessage* msg) {
  if (connection.msg == msg) return;
  if (connection.msg) {
    g_signal_handler_disconnect(connection.msg, connection.disconnected_handler);
    g_object_unref(connection.msg);
  }
  connection.msg = SOUP_SERVER_MESSAGE(g_object_ref(msg));
  connection.disconnected_handler =
      g_signal_connect(msg, "disconnected", G_CALLBACK(on_disconnected), &connection);
}

// Takes the connection back from the HTTP server, if it has it. Only where the HTTP server is
// still reading the connection: within a request, or just after its answer (park_soon()).
GIOStream* take_back(Connection& connection) {
  if (!connection.msg) return nullptr;
  g_signal_handler_disconnect(connection.msg, connection.disconnected_handler);
  GIOStream* stream = soup_server_message_steal_connection(connection.msg);
  g_object_unref(connection.msg);
  connection.msg = nullptr;
  return stream;
}

// Takes the connection back from the HTTP server and closes it, its descriptor with it; sends
// `answer` first, as much of it as the socket takes at once. Never while a request with the
// token is answered on it.
void close_now(Server& server, Connection& connection, std::string_view answer = {}) {
  GIOStream* stream = take_back(connection);
  if (!answer.empty())
    g_socket_send_with_blocking(connection.socket, answer.data(), answer.size(), FALSE, nullptr,
                                nullptr);
  if (stream) {
    g_io_stream_close(stream, nullptr, nullptr);
    g_object_unref(stream);
  }
  g_socket_close(connection.socket, nullptr);
  forget(server, connection);
}

gboolean on_grace_over(gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  g_source_unref(connection.grace);
  connection.grace = nullptr;
  close_now(*connection.server, connection);
  return G_SOURCE_REMOVE;
}

void hand_over(Server& server, Connection& connection);

// Between requests: the client has sent its next request, which goes to the HTTP server, or has
// hung up (or sent a last request and stopped sending), and the connection is closed.
gboolean on_parked_ready(gint fd, GIOCondition, gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  g_source_unref(connection.watch);
  connection.watch = nullptr;
  int waiting = 0;
  if (::ioctl(fd, FIONREAD, &waiting) == 0 && waiting > 0)
    hand_over(*connection.server, connection);
  else
    close_now(*connection.server, connection);
  return G_SOURCE_REMOVE;
}

// Takes the connection back from the HTTP server while it is sure to have it: before the HTTP
// server runs again (this goes ahead of its reads), and watches it until the next request.
gboolean on_park(gpointer data) {
  auto& connection = *static_cast<Connection*>(data);
  g_source_unref(connection.park);
  connection.park = nullptr;
  // Its own streams over the socket go; the socket stays open with `stream`.
  if (GIOStream* stolen = take_back(connection)) g_object_unref(stolen);
  connection.watch =
      g_unix_fd_source_new(g_socket_get_fd(connection.socket), GIOCondition(G_IO_IN | POLLRDHUP));
  g_source_set_priority(connection.watch, G_PRIORITY_HIGH);
  g_source_set_callback(connection.watch, G_SOURCE_FUNC(on_parked_ready), &connection, nullptr);
  g_source_attach(connection.watch, connection.server->context);
  return G_SOURCE_REMOVE;
}

void park_soon(Connection& connection) {
  if (connection.park || connection.watch) return;
  connection.park = g_idle_source_new();
  g_source_set_priority(connection.park, G_PRIORITY_HIGH);
  g_source_set_callback(connection.park, on_park, &connection, nullptr);
  g_source_attach(connection.park, connection.server->context);
}

// The connection a message came on; null when it is no longer counted.
Connection* connection_of(Server& server, SoupServerMessage* msg) {
  GSocketAddress* remote = soup_server_message_get_remote_address(msg);
  for (auto& connection : server.connections)
    if (connection.remote == remote) return &connection;
  return nullptr;
}

// A request begins: on a new connection, as soon as it is taken; on a kept one, with its first
// bytes.
void on_request_started(SoupServer*, SoupServerMessage* msg, gpointer data) {
  if (auto* connection = connection_of(*static_cast<Server*>(data), msg)) {
    follow(*connection, msg);
  }
}

// A request is answered (or its answer failed); the HTTP server keeps the connection or closes
// it right after.
void on_request_ended(SoupServer*, SoupServerMessage* msg, gpointer data) {
  auto* connection = connection_of(*static_cast<Server*>(data), msg);
  if (!connection || connection->msg != msg) return;
  connection->serving = false;
  connection->since = Clock::now();
  park_soon(*connection);
}

// When the client connected: nothing has been sent on the socket yet, so the time since the last
// send is the time since then, spent in the listening queue.
Clock::time_point connected_at(GSocket* socket) {
  tcp_info info{};
  socklen_t size = sizeof info;
  const auto now = Clock::now();
  if (::getsockopt(g_socket_get_fd(socket), IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return now;
  return now - std::chrono::milliseconds(info.tcpi_last_data_sent);
}

// Hands a new connection to the HTTP server and counts it until it ends.
void adopt(Server& server, GSocket* socket) {
  g_autoptr(GSocketAddress) local = g_socket_get_local_address(socket, nullptr);
  g_autoptr(GSocketAddress) remote = g_socket_get_remote_address(socket, nullptr);
  if (!local || !remote) {
    g_socket_close(socket, nullptr);
    return;
  }
  // An answer's head and body go in separate writes: without this, on a kept connection the
  // body would wait for the client's delayed acknowledgement of the head.
  g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, TRUE, nullptr);
  auto& connection = server.connections.emplace_back(
      Connection{&server, G_SOCKET(g_object_ref(socket)), G_SOCKET_ADDRESS(g_object_ref(remote)),
                 g_socket_connection_factory_create_connection(socket)});
  connection.since = connected_at(socket);
  connection.grace = g_timeout_source_new(
      static_cast<guint>(std::chrono::milliseconds(LocalFileServer::kGraceTime).count()));
  g_source_set_callback(connection.grace, on_grace_over, &connection, nullptr);
  g_source_attach(connection.grace, server.context);
  hand_over(server, connection);
}

// Gives the connection to the HTTP server for its next request, which starts here
// (on_request_started) and may be read and refused at once.
void hand_over(Server& server, Connection& connection) {
  g_autoptr(GSocketAddress) local = g_socket_get_local_address(connection.socket, nullptr);
  if (!local) return close_now(server, connection);
  soup_server_accept_iostream(server.soup, G_IO_STREAM(connection.stream), local, connection.remote,
                              nullptr);
}

void stop_accepting(Server& server) {
  destroy_source(server.accepting);
}

// Stops accepting; starts again after `delay`, or when a connection ends if it is zero.
void pause_accepting(Server& server, std::chrono::milliseconds delay) {
  stop_accepting(server);
  destroy_source(server.resume);
  if (delay.count() <= 0) return;
  server.resume = g_timeout_source_new(static_cast<guint>(delay.count()));
  g_source_set_callback(
      server.resume,
      [](gpointer data) {
        auto& server = *static_cast<Server*>(data);
        g_source_unref(server.resume);
        server.resume = nullptr;
        start_accepting(server);
        return G_SOURCE_REMOVE;
      },
      &server, nullptr);
  g_source_attach(server.resume, server.context);
}

// True when there is room for one more connection. When all are taken, one makes room: the
// one connected longest ago that has not sent a whole request within the idle grace time (its
// time in the listening queue counted), or else the kept connection idle longest since its
// answer. One whose request is being answered, or that has sent what the HTTP server has not
// read yet, keeps its place. When none can, `retry` is when one may (zero: once one ends).
bool make_room(Server& server, std::chrono::milliseconds& retry) {
  if (server.connections.size() < size_t(LocalFileServer::kMaxConnections)) return true;
  const auto now = Clock::now();
  const unsigned pass = ++server.passes;
  bool reading = false;
  for (;;) {
    Connection* waiting = nullptr;  // for a whole request
    Connection* kept = nullptr;     // between requests
    for (auto& connection : server.connections) {
      if (connection.serving || connection.passed == pass) continue;
      auto& oldest = connection.watch ? kept : waiting;
      if (!oldest || connection.since < oldest->since) oldest = &connection;
    }
    Connection* choice =
        waiting && now - waiting->since >= LocalFileServer::kIdleGrace ? waiting : kept;
    if (!choice) {
      retry = reading   ? std::chrono::milliseconds(5)
              : waiting ? std::chrono::ceil<std::chrono::milliseconds>(
                              waiting->since + LocalFileServer::kIdleGrace - now)
                        : std::chrono::milliseconds(0);
      return false;
    }
    if (g_socket_condition_check(choice->socket, G_IO_IN) & G_IO_IN) {
      choice->passed = pass;  // the HTTP server reads it next
      reading = true;
      continue;
    }
    close_now(server, *choice);
    return true;
  }
}

gboolean on_incoming(GSocket*, GIOCondition, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  // A wake takes no more than the cap, so that a long queue holds up nothing else.
  for (int taken = 0; taken < LocalFileServer::kMaxConnections; ++taken) {
    // At the cap, the others wait in the listening queue until a connection can make room.
    std::chrono::milliseconds retry{0};
    if (!make_room(server, retry)) {
      pause_accepting(server, retry);
      return G_SOURCE_REMOVE;
    }
    g_autoptr(GError) error = nullptr;
    g_autoptr(GSocket) socket = g_socket_accept(server.listener, nullptr, &error);
    if (socket) {
      adopt(server, socket);
      continue;
    }
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_WOULD_BLOCK)) return G_SOURCE_CONTINUE;
    // Out of descriptors or memory, or a connection that failed on its way in: try again soon.
    pause_accepting(server, std::chrono::milliseconds(100));
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

void start_accepting(Server& server) {
  if (server.accepting || !server.listener) return;
  destroy_source(server.resume);
  server.accepting = g_socket_create_source(server.listener, G_IO_IN, nullptr);
  g_source_set_callback(server.accepting, G_SOURCE_FUNC(on_incoming), &server, nullptr);
  g_source_attach(server.accepting, server.context);
}

// --- files ----------------------------------------------------------------------------------

bool is_secret(const Server& server, const struct stat& file) {
  for (const auto& path : server.secrets) {
    struct stat secret {};
    if (::stat(path.c_str(), &secret) == 0 && secret.st_dev == file.st_dev &&
        secret.st_ino == file.st_ino)
      return true;
  }
  return false;
}

// Opens a regular file that may be served, into `fd` and `opened`. The name is looked at
// before anything is opened, so no device is opened for its side effects; the open cannot wait
// on a FIFO; what was opened must be the file looked at. Compared by device and inode, no path
// reaches a secret.
guint open_regular_file(const Server& server, const char* path, platform::UniqueFd& fd,
                        struct stat& opened) {
  struct stat named {};
  if (::stat(path, &named) != 0)
    return errno == EACCES ? SOUP_STATUS_FORBIDDEN : SOUP_STATUS_NOT_FOUND;
  if (!S_ISREG(named.st_mode)) return SOUP_STATUS_FORBIDDEN;
  platform::UniqueFd file(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (file.get() < 0)
    return errno == EACCES || errno == EPERM ? SOUP_STATUS_FORBIDDEN : SOUP_STATUS_NOT_FOUND;
  if (::fstat(file.get(), &opened) != 0 || !S_ISREG(opened.st_mode) ||
      opened.st_dev != named.st_dev || opened.st_ino != named.st_ino || is_secret(server, opened))
    return SOUP_STATUS_FORBIDDEN;
  fd = std::move(file);
  return SOUP_STATUS_OK;
}

// A regular file's bytes, memory-mapped, when it may be served.
guint map_regular_file(const Server& server, const char* path, GBytes** bytes) {
  platform::UniqueFd fd;
  struct stat opened {};
  if (const guint status = open_regular_file(server, path, fd, opened); status != SOUP_STATUS_OK)
    return status;
  GMappedFile* mapped = g_mapped_file_new_from_fd(fd.get(), FALSE, nullptr);
  if (!mapped) return SOUP_STATUS_FORBIDDEN;
  *bytes = g_mapped_file_get_bytes(mapped);
  g_mapped_file_unref(mapped);
  return SOUP_STATUS_OK;
}

std::string content_type_of(const char* path) {
  gboolean uncertain = FALSE;
  g_autofree char* type = g_content_type_guess(path, nullptr, 0, &uncertain);
  g_autofree char* mime = type ? g_content_type_get_mime_type(type) : nullptr;
  return mime ? mime : "application/octet-stream";
}

void respond_status(SoupServerMessage* msg, guint status) {
  soup_server_message_set_status(msg, status, nullptr);
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(msg), 0);
}

void respond_with_file(const Server& server, SoupServerMessage* msg, GBytes* whole,
                       const std::string& content_type, bool head) {
  const gsize total = g_bytes_get_size(whole);
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Accept-Ranges", "bytes");
  soup_message_headers_replace(response, "Cache-Control", "no-store");
  soup_message_headers_replace(response, "Access-Control-Allow-Origin", server.page_origin.c_str());
  soup_message_headers_set_content_type(response, content_type.c_str(), nullptr);

  // Ranges are for GET alone, and an If-Range never matches: no validator is ever sent.
  const char* range = head || soup_message_headers_get_one(request, "If-Range")
                          ? nullptr
                          : soup_message_headers_get_list(request, "Range");
  const RangeAnswer answer = range ? answer_range(range, total) : RangeAnswer{};
  // Otherwise the HTTP server would cut a 200 to the Range by rules of its own.
  soup_message_headers_remove(request, "Range");

  if (answer.kind == RangeAnswer::Kind::unsatisfiable) {
    g_autofree char* unsatisfied =
        g_strdup_printf("bytes */%" G_GUINT64_FORMAT, static_cast<guint64>(total));
    soup_message_headers_replace(response, "Content-Range", unsatisfied);
    return respond_status(msg, SOUP_STATUS_REQUESTED_RANGE_NOT_SATISFIABLE);
  }
  const bool part = answer.kind == RangeAnswer::Kind::part;
  g_autoptr(GBytes) body = part ? g_bytes_new_from_bytes(whole, gsize(answer.first),
                                                         gsize(answer.last - answer.first + 1))
                                : g_bytes_ref(whole);
  if (part)
    soup_message_headers_set_content_range(response, goffset(answer.first), goffset(answer.last),
                                           goffset(total));
  soup_server_message_set_status(msg, part ? SOUP_STATUS_PARTIAL_CONTENT : SOUP_STATUS_OK, nullptr);
  soup_message_headers_set_content_length(response, static_cast<goffset>(g_bytes_get_size(body)));
  if (!head && g_bytes_get_size(body) > 0)
    soup_message_body_append_bytes(soup_server_message_get_response_body(msg), body);
}

// One file request, paused on the server's thread while a worker opens the file.
struct FileJob {
  const Server* server;
  SoupServerMessage* msg;  // a reference of our own
  std::string path;
  bool head;
  gulong finished_handler = 0;
  bool finished = false;  // the connection went away meanwhile
  guint status = SOUP_STATUS_NOT_FOUND;
  GBytes* whole = nullptr;
  std::string content_type{};
};

void open_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<FileJob*>(data);
  job.status = map_regular_file(*job.server, job.path.c_str(), &job.whole);
  if (job.whole) job.content_type = content_type_of(job.path.c_str());
  g_task_return_boolean(task, TRUE);
}

void on_opened(GObject*, GAsyncResult*, gpointer data) {
  auto* job = static_cast<FileJob*>(data);
  if (!job->finished) {
    if (job->whole)
      respond_with_file(*job->server, job->msg, job->whole, job->content_type, job->head);
    else
      respond_status(job->msg, job->status);
    soup_server_message_unpause(job->msg);
  }
  g_signal_handler_disconnect(job->msg, job->finished_handler);
  g_object_unref(job->msg);
  if (job->whole) g_bytes_unref(job->whole);
  delete job;
}

// Hands `job` to `work` on a worker; `done` runs on this thread after it.
void run_on_worker(void* job, GTaskThreadFunc work, GAsyncReadyCallback done) {
  GTask* task = g_task_new(nullptr, nullptr, done, job);
  g_task_set_task_data(task, job, nullptr);
  g_task_run_in_thread(task, work);
  g_object_unref(task);
}

// Pauses the job's request and runs it on a worker as run_on_worker does. The job learns
// meanwhile when its connection goes away.
template <typename Job>
void pause_for_worker(Job* job, GTaskThreadFunc work, GAsyncReadyCallback done) {
  job->finished_handler =
      g_signal_connect(job->msg, "finished", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         static_cast<Job*>(data)->finished = true;
                       }),
                       job);
  soup_server_message_pause(job->msg);
  run_on_worker(job, work, done);
}

void serve_file_off_thread(const Server& server, SoupServerMessage* msg, std::string path,
                           bool head) {
  pause_for_worker(
      new FileJob{&server, SOUP_SERVER_MESSAGE(g_object_ref(msg)), std::move(path), head},
      open_on_worker, on_opened);
}

// --- previews ---------------------------------------------------------------------------------

// One preview request, paused on the server's thread: a worker opens the file and looks in the
// cache; on a miss it waits for a decode slot, holding nothing open, and a worker makes the
// preview.
struct PreviewJob {
  Server* server;
  SoupServerMessage* msg;  // a reference of our own
  std::string path;
  PreviewRequest request;
  bool head;
  gulong finished_handler = 0;
  bool finished = false;  // the connection went away meanwhile
  guint status = SOUP_STATUS_NOT_FOUND;
  std::optional<Preview> preview{};
};

void respond_with_preview(const Server& server, SoupServerMessage* msg, const Preview& preview,
                          bool head) {
  SoupMessageHeaders* response = soup_server_message_get_response_headers(msg);
  soup_message_headers_replace(response, "Cache-Control", "no-cache");
  soup_message_headers_replace(response, "Access-Control-Allow-Origin", server.page_origin.c_str());
  soup_message_headers_set_content_type(response, preview.content_type.c_str(), nullptr);
  // Otherwise the HTTP server would cut the answer to a Range by rules of its own.
  soup_message_headers_remove(soup_server_message_get_request_headers(msg), "Range");
  soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
  soup_message_headers_set_content_length(response, goffset(preview.bytes.size()));
  if (!head)
    soup_message_body_append(soup_server_message_get_response_body(msg), SOUP_MEMORY_COPY,
                             preview.bytes.data(), preview.bytes.size());
}

// Answers the job (unless its connection went away) and forgets it.
void finish_preview(PreviewJob* job) {
  if (!job->finished) {
    if (job->preview)
      respond_with_preview(*job->server, job->msg, *job->preview, job->head);
    else
      respond_status(job->msg, job->status);
    soup_server_message_unpause(job->msg);
  }
  g_signal_handler_disconnect(job->msg, job->finished_handler);
  g_object_unref(job->msg);
  delete job;
}

// True when the client has closed its connection: the page no longer shows the picture.
bool client_gone(Server& server, SoupServerMessage* msg) {
  const Connection* connection = connection_of(server, msg);
  if (!connection || g_socket_is_closed(connection->socket)) return true;
  pollfd ready{g_socket_get_fd(connection->socket), POLLRDHUP, 0};
  return ::poll(&ready, 1, 0) == 1 &&
         (ready.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

// Opens the file as it may be served, into `fd`, and looks for its preview in the cache: the
// job's status and preview say what was found; `entry` is where its preview is kept (empty
// without a cache).
void look_up(PreviewJob& job, platform::UniqueFd& fd, std::filesystem::path& entry) {
  struct stat file {};
  job.status = open_regular_file(*job.server, job.path.c_str(), fd, file);
  if (job.status == SOUP_STATUS_OK && job.server->preview_cache) {
    entry = job.server->preview_cache->entry(job.path, file, job.request);
    job.preview = job.server->preview_cache->find(entry);
  }
}

void decode_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<PreviewJob*>(data);
  // Opened anew: the file may have changed while the job waited, and another request may have
  // made its preview meanwhile.
  platform::UniqueFd fd;
  std::filesystem::path entry;
  look_up(job, fd, entry);
  if (job.status == SOUP_STATUS_OK && !job.preview) {
    const auto deadline = std::chrono::steady_clock::now() + job.server->limits.decode_time;
    job.preview = job.server->limits.make(fd.get(), job.path, job.request, deadline);
    // A decode's buffers are many megabytes, and a list asks for hundreds of decodes.
    platform::return_free_memory();
    if (job.preview && !entry.empty())
      job.server->preview_cache->store(entry, job.path, *job.preview);
    job.status = job.preview ? SOUP_STATUS_OK : SOUP_STATUS_UNPROCESSABLE_ENTITY;
  }
  g_task_return_boolean(task, TRUE);
}

void start_decodes(Server& server);

void on_decoded(GObject*, GAsyncResult*, gpointer data) {
  auto* job = static_cast<PreviewJob*>(data);
  Server& server = *job->server;
  --server.decoding;
  finish_preview(job);
  start_decodes(server);
}

// Starts waiting jobs while decode slots are free; a job whose client has gone is dropped
// without decoding.
void start_decodes(Server& server) {
  while (server.decoding < server.limits.decodes_at_once && !server.waiting.empty()) {
    PreviewJob* job = server.waiting.front();
    server.waiting.pop_front();
    if (job->finished || client_gone(server, job->msg)) {
      if (const auto* connection = job->finished ? nullptr : connection_of(server, job->msg))
        hang_up(connection->socket);
      job->status = SOUP_STATUS_SERVICE_UNAVAILABLE;  // reaches nobody
      finish_preview(job);
      continue;
    }
    ++server.decoding;
    run_on_worker(job, decode_on_worker, on_decoded);
  }
}

void look_up_on_worker(GTask* task, gpointer, gpointer data, GCancellable*) {
  auto& job = *static_cast<PreviewJob*>(data);
  platform::UniqueFd fd;  // closed again: a job that waits holds no file open
  std::filesystem::path entry;
  look_up(job, fd, entry);
  g_task_return_boolean(task, TRUE);
}

void on_looked_up(GObject*, GAsyncResult*, gpointer data) {
  auto* job = static_cast<PreviewJob*>(data);
  if (job->finished || job->preview || job->status != SOUP_STATUS_OK) return finish_preview(job);
  job->server->waiting.push_back(job);
  start_decodes(*job->server);
}

void serve_preview_off_thread(Server& server, SoupServerMessage* msg, std::string path,
                              const PreviewRequest& request, bool head) {
  pause_for_worker(new PreviewJob{&server, SOUP_SERVER_MESSAGE(g_object_ref(msg)), std::move(path),
                                  request, head},
                   look_up_on_worker, on_looked_up);
}

// What follows "/{token}" in a request's path when it starts with the token; nothing otherwise.
std::optional<std::string_view> after_token(const Server& server, const char* raw_path) {
  std::string_view path = raw_path ? raw_path : "";
  if (path.size() < 2 || path[0] != '/') return std::nullopt;
  const auto token = path.substr(1, std::min(path.find('/', 1), path.size()) - 1);
  if (token.size() != server.token.size() ||
      sodium_memcmp(token.data(), server.token.data(), token.size()) != 0)
    return std::nullopt;
  return path.substr(1 + token.size());
}

// True when a body follows the request's head: no request to this server has one.
bool has_body(SoupServerMessage* msg) {
  SoupMessageHeaders* request = soup_server_message_get_request_headers(msg);
  switch (soup_message_headers_get_encoding(request)) {
    case SOUP_ENCODING_NONE:
      return false;
    case SOUP_ENCODING_CONTENT_LENGTH:
      return soup_message_headers_get_content_length(request) > 0;
    default:
      return true;
  }
}

// Once a request's head has arrived, before any of its body is read: a request without the
// token, or with a body, is answered and its connection closed at once; one with the token
// keeps its connection.
void check_head(SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer data) {
  auto& server = *static_cast<Server*>(data);
  Connection* connection = connection_of(server, msg);
  const bool with_token = after_token(server, path).has_value();
  const bool body = has_body(msg);
  if (!connection) {  // never: each connection is counted until it ends
    soup_message_body_set_accumulate(soup_server_message_get_request_body(msg), FALSE);
    return respond_status(msg, SOUP_STATUS_FORBIDDEN);
  }
  if (!with_token)
    return close_now(server, *connection,
                     "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  if (body)
    return close_now(
        server, *connection,
        "HTTP/1.1 413 Content Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  connection->serving = true;
  destroy_source(connection->grace);
}

// "/{token}/{percent-encoded absolute path}" → the file path, once check_head() let the request
// through; with a `preview` in the query, a picture of the file instead of its bytes.
void handle(SoupServer*, SoupServerMessage* msg, const char* raw_path, GHashTable* query,
            gpointer data) {
  auto& server = *static_cast<Server*>(data);
  const auto path = after_token(server, raw_path);
  if (!path) return respond_status(msg, SOUP_STATUS_FORBIDDEN);
  if (path->empty()) return respond_status(msg, SOUP_STATUS_NOT_FOUND);

  const char* method = soup_server_message_get_method(msg);
  const bool head = method == SOUP_METHOD_HEAD;
  if (method != SOUP_METHOD_GET && !head) {
    soup_message_headers_append(soup_server_message_get_response_headers(msg), "Allow",
                                "GET, HEAD");
    return respond_status(msg, SOUP_STATUS_METHOD_NOT_ALLOWED);
  }

  std::string encoded(path->substr(1));
  g_autofree char* file = g_uri_unescape_string(encoded.c_str(), nullptr);
  if (!file || file[0] != '/') return respond_status(msg, SOUP_STATUS_NOT_FOUND);
  const auto* preview =
      query ? static_cast<const char*>(g_hash_table_lookup(query, "preview")) : nullptr;
  if (!preview) return serve_file_off_thread(server, msg, file, head);
  const auto* at = static_cast<const char*>(g_hash_table_lookup(query, "at"));
  const auto request =
      parse_preview_request(preview, at ? std::optional<std::string_view>(at) : std::nullopt);
  if (!request) return respond_status(msg, SOUP_STATUS_BAD_REQUEST);
  serve_preview_off_thread(server, msg, file, *request, head);
}

// The HTTP server keeps a connection after its answer only while it has a listener of its own;
// it gets one that never yields a connection: one end of a socket pair whose other end is
// closed. Without it, every answer ends its connection.
void keep_connections(SoupServer* soup) {
  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) return;
  ::close(ends[1]);
  g_autoptr(GSocket) end = g_socket_new_from_fd(ends[0], nullptr);
  if (!end) {
    ::close(ends[0]);
    return;
  }
  soup_server_listen_socket(soup, end, SoupServerListenOptions(0), nullptr);
}

std::string random_token() {
  unsigned char bytes[32];
  randombytes_buf(bytes, sizeof bytes);
  return platform::base64url_encode(std::string_view(reinterpret_cast<char*>(bytes), sizeof bytes));
}

// The files from which the sign-in token could be read back.
std::vector<std::filesystem::path> app_secret_files(const platform::AppFolders& folders) {
  std::vector<std::filesystem::path> files;
  if (auto key = platform::user_key_file_path(folders)) files.push_back(*key);
  if (auto credentials = storage::credentials_file_path(folders)) files.push_back(*credentials);
  return files;
}

// On the server's thread: a listening socket on 127.0.0.1 and a random port, with a backlog
// as deep as the system allows, for a burst of connections to wait in, accepting; the port.
Result<guint> listen_on_loopback(Server& server) {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GSocket) socket =
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, &error);
  g_autoptr(GInetAddress) loopback = g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4);
  g_autoptr(GSocketAddress) address = g_inet_socket_address_new(loopback, 0);
  g_autoptr(GSocketAddress) bound = nullptr;
  if (socket) {
    g_socket_set_listen_backlog(socket, SOMAXCONN);
    g_socket_set_blocking(socket, FALSE);
  }
  if (!socket || !g_socket_bind(socket, address, TRUE, &error) ||
      !g_socket_listen(socket, &error) || !(bound = g_socket_get_local_address(socket, &error)))
    return fail(std::string("the local file server cannot listen: ") + error->message);
  server.listener = G_SOCKET(g_steal_pointer(&socket));
  start_accepting(server);
  return guint(g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(bound)));
}

// 1*DIGIT as a number; one too large for 64 bits counts as the largest.
std::optional<std::uint64_t> digits(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || end != text.data() + text.size()) return std::nullopt;
  return error == std::errc::result_out_of_range ? UINT64_MAX : value;
}

bool is_space(char c) {
  return c == ' ' || c == '\t';
}

}  // namespace

RangeAnswer answer_range(std::string_view field, std::uint64_t size) {
  constexpr std::string_view unit = "bytes";
  const auto equals = field.find('=');
  if (equals != unit.size() || g_ascii_strncasecmp(field.data(), unit.data(), unit.size()) != 0)
    return {};
  const std::string_view set = field.substr(equals + 1);
  int specs = 0;
  std::optional<RangeAnswer> satisfiable;
  for (size_t at = 0; at <= set.size();) {
    const size_t comma = std::min(set.find(',', at), set.size());
    std::string_view spec = set.substr(at, comma - at);
    // Whitespace may stand only next to a comma; empty list elements are allowed.
    while (at > 0 && !spec.empty() && is_space(spec.front())) spec.remove_prefix(1);
    while (comma < set.size() && !spec.empty() && is_space(spec.back())) spec.remove_suffix(1);
    at = comma + 1;
    if (spec.empty()) continue;
    ++specs;
    const auto dash = spec.find('-');
    if (dash == spec.npos) return {};
    if (dash == 0) {  // the last bytes
      const auto suffix = digits(spec.substr(1));
      if (!suffix) return {};
      if (*suffix > 0 && size > 0)
        satisfiable =
            RangeAnswer{RangeAnswer::Kind::part, size - std::min(*suffix, size), size - 1};
      continue;
    }
    const auto first = digits(spec.substr(0, dash));
    const auto last = dash + 1 == spec.size() ? std::optional<std::uint64_t>(UINT64_MAX)
                                              : digits(spec.substr(dash + 1));
    if (!first || !last || *last < *first) return {};
    if (*first < size)
      satisfiable = RangeAnswer{RangeAnswer::Kind::part, *first, std::min(*last, size - 1)};
  }
  if (specs == 0) return {};
  if (!satisfiable) return {RangeAnswer::Kind::unsatisfiable};
  return specs == 1 ? *satisfiable : RangeAnswer{};
}

Result<std::unique_ptr<LocalFileServer>> LocalFileServer::start(std::string page_origin,
                                                                const Places& places,
                                                                PreviewLimits limits) {
  if (sodium_init() < 0) return fail("the random source is unavailable");
  std::unique_ptr<PreviewCache> preview_cache;
  if (places.folders.cache)
    preview_cache = std::make_unique<PreviewCache>(*places.folders.cache / "previews");
  auto* server =
      new Server{random_token(), std::move(page_origin), app_secret_files(places.folders),
                 std::move(preview_cache), std::move(limits)};
  std::promise<Result<guint>> port_promise;
  auto port_future = port_promise.get_future();

  std::thread([server, &port_promise] {
    server->context = g_main_context_new();
    g_main_context_push_thread_default(server->context);
    server->soup = soup_server_new(nullptr, nullptr);
    soup_server_add_early_handler(server->soup, nullptr, check_head, server, nullptr);
    soup_server_add_handler(server->soup, nullptr, handle, server, nullptr);
    g_signal_connect(server->soup, "request-started", G_CALLBACK(on_request_started), server);
    g_signal_connect(server->soup, "request-finished", G_CALLBACK(on_request_ended), server);
    g_signal_connect(server->soup, "request-aborted", G_CALLBACK(on_request_ended), server);
    keep_connections(server->soup);
    auto port = listen_on_loopback(*server);
    const bool listening = port.has_value();
    port_promise.set_value(std::move(port));
    if (!listening) return;
    // What earlier runs left: pictures of files since gone or changed, or past the cache's size.
    if (server->preview_cache)
      run_on_worker(
          server,
          [](GTask* task, gpointer, gpointer data, GCancellable*) {
            static_cast<Server*>(data)->preview_cache->trim();
            g_task_return_boolean(task, TRUE);
          },
          nullptr);
    GMainLoop* loop = g_main_loop_new(server->context, FALSE);
    g_main_loop_run(loop);  // never quits: the process ends around it
  }).detach();

  auto port = port_future.get();
  if (!port) return fail(std::move(port.error()));
  return std::unique_ptr<LocalFileServer>(
      new LocalFileServer("http://127.0.0.1:" + std::to_string(*port) + "/" + server->token + "/"));
}

}  // namespace trevane::file_server
