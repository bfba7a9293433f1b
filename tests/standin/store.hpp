#pragma once
// The stand-in's state in SQLite: accounts, sign-in and account tokens (as hashes), frames,
// jobs and checkouts. One connection behind a lock; every statement is prepared.
#include <sqlite3.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace trevane::standin {

struct Account {
  std::string id;
  std::string email;
  std::int64_t credits = 0;
};

enum class JobKind { generation, upscale };

// A generation or upscale. `input` is the job's own JSON (frames, model, target, …).
struct Job {
  std::string id;
  std::string account_id;
  JobKind kind = JobKind::generation;
  std::string status;  // "processing", "completed" or "failed"
  std::int64_t cost = 0;
  std::string input;
  std::string video_name;  // set when completed
  std::string error;       // set when failed
};

struct Checkout {
  std::string id;
  std::string account_id;
  std::string pack;
  std::int64_t credits = 0;
  std::string state;  // "open", "paid" or "cancelled"
};

enum class CheckoutOutcome { done, already_paid, already_cancelled, not_found };

class Store {
 public:
  static Result<std::unique_ptr<Store>> open(const std::filesystem::path& file);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  // Sign-in tokens: recorded for an address, exchanged once before they expire.
  Result<void> add_sign_in_token(std::string_view hash, std::string_view email,
                                 std::int64_t expires_at);
  // The address of a token that was still unused and unexpired at `now`; it is used up.
  Result<std::optional<std::string>> consume_sign_in_token(std::string_view hash, std::int64_t now);

  Result<Account> find_or_create_account(std::string_view email, std::int64_t starting_credits,
                                         std::int64_t now);
  Result<void> add_session(std::string_view token_hash, std::string_view account_id,
                           std::int64_t now);
  Result<std::optional<Account>> account_for_session(std::string_view token_hash);
  Result<std::optional<Account>> account(std::string_view id);

  Result<void> add_frame(std::string_view name, std::string_view account_id, std::int64_t now);
  Result<bool> owns_frame(std::string_view account_id, std::string_view name);
  // A finished video of this account (a generation's or an upscale's result).
  Result<bool> owns_video(std::string_view account_id, std::string_view name);

  // Charges the job's cost and records it as "processing", or changes nothing and answers
  // false when the balance is too low.
  Result<bool> add_charged_job(const Job& job, std::int64_t now);
  Result<std::optional<Job>> job(std::string_view id, std::string_view account_id);
  Result<void> complete_job(std::string_view id, std::string_view video_name, std::int64_t now);
  // Marks a processing job failed and gives its credits back.
  Result<void> fail_job(std::string_view id, std::string_view error, std::int64_t now);
  // Jobs that were processing when the service stopped: failed and refunded. Answers how many.
  Result<int> fail_unfinished_jobs(std::string_view error, std::int64_t now);

  Result<void> add_checkout(const Checkout& checkout, std::int64_t now);
  Result<std::optional<Checkout>> checkout(std::string_view id);
  // Paying credits the pack once; cancelling closes an open checkout.
  Result<CheckoutOutcome> pay_checkout(std::string_view id);
  Result<CheckoutOutcome> cancel_checkout(std::string_view id);

 private:
  explicit Store(sqlite3* db) : db_(db) {}
  class Transaction;
  sqlite3* db_;
  std::mutex mutex_;
};

}  // namespace trevane::standin
