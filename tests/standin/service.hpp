#pragma once
// The account service's HTTP API on loopback: sign-in by link, profile and credits, frame
// upload, generation and upscale jobs, checkout, error telemetry and the update endpoint.
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "jobs.hpp"
#include "options.hpp"
#include "store.hpp"

namespace trevane::standin {

struct ServiceConfig {
  std::string public_url;    // base of every URL handed out, no trailing slash
  std::string local_origin;  // http://127.0.0.1:PORT; URLs under it are recognised as ours too
  std::filesystem::path data_dir;
  bool open_links = false;
  std::vector<Fault> faults;
  std::chrono::milliseconds fault_delay{0};
  std::optional<UpdateOffer> update;
  std::string update_signature;  // the text of the offer's signature file
};

class AccountService {
 public:
  AccountService(Store& store, JobRunner& jobs, ServiceConfig config);
  void install(httplib::Server& server);

  std::filesystem::path frames_dir() const { return config_.data_dir / "frames"; }
  std::filesystem::path videos_dir() const { return config_.data_dir / "videos"; }

 private:
  using Request = httplib::Request;
  using Response = httplib::Response;

  void login(const Request&, Response&);
  void verify(const Request&, Response&);
  void me(const Request&, Response&);
  void credits(const Request&, Response&);
  void upload_frame(const Request&, Response&);
  void generate(const Request&, Response&);
  void poll_generation(const Request&, Response&);
  void upscale(const Request&, Response&);
  void poll_upscale(const Request&, Response&);
  void create_checkout(const Request&, Response&);
  void show_checkout(const Request&, Response&);
  void pay_checkout(const Request&, Response&);
  void cancel_checkout(const Request&, Response&);
  void telemetry(const Request&, Response&);
  void update_check(const Request&, Response&);

  std::optional<Account> authenticate(const Request&, Response&);
  std::string url_for(std::string_view path) const {
    return config_.public_url + std::string(path);
  }
  std::optional<std::string> own_file(std::string_view url, std::string_view folder) const;
  Result<std::string> store_frame(const Account& account, std::string_view data_uri);
  Result<std::string> frame_for_job(const Account& account, std::string_view value);
  void answer_job(const Job& job, Response& response, bool with_id);

  Store& store_;
  JobRunner& jobs_;
  ServiceConfig config_;
  std::mutex telemetry_mutex_;
};

// Prints one line on standard output and flushes it; safe from any thread.
void print_line(std::string_view line);

}  // namespace trevane::standin
