/*
 * Keeps accounts, sessions, sign-in tokens, frames, jobs and checkouts in one SQLite database
 * behind a single connection. The operations on an open store hold mutex_ throughout, which also
 * keeps per-connection state such as the error message and change count tied to the statement just
 * run. Statement wraps a prepared query and turns SQLite errors into failed Results. Where credits
 * move together with a job or checkout, a Transaction makes both changes land or neither. Status
 * tests inside the SQL let a charge, refund or payment take effect once even if the call is
 * repeated.
 */
#include "store.hpp"

#include <array>
#include <utility>
#include <vector>

#include "secrets.hpp"

namespace trevane::standin {
namespace {

// Run in order each time a store is opened; IF NOT EXISTS lets that happen on a file that already
// has the tables. The CHECK on credits makes SQLite reject an update that would take a balance
// below zero.
constexpr std::array<const char*, 7> kSchema{
    "PRAGMA journal_mode=WAL",
    "CREATE TABLE IF NOT EXISTS accounts(id TEXT PRIMARY KEY, email TEXT NOT NULL UNIQUE, "
    "credits INTEGER NOT NULL CHECK(credits >= 0), created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sessions(token_hash TEXT PRIMARY KEY, "
    "account_id TEXT NOT NULL REFERENCES accounts(id), created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS sign_in_tokens(token_hash TEXT PRIMARY KEY, email TEXT NOT NULL, "
    "expires_at INTEGER NOT NULL, used_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS frames(name TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
    "created_at INTEGER NOT NULL)",
    "CREATE TABLE IF NOT EXISTS jobs(id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
    "kind TEXT NOT NULL, status TEXT NOT NULL, cost INTEGER NOT NULL, input TEXT NOT NULL, "
    "video_name TEXT, error TEXT, created_at INTEGER NOT NULL, finished_at INTEGER)",
    "CREATE TABLE IF NOT EXISTS checkouts(id TEXT PRIMARY KEY, account_id TEXT NOT NULL, "
    "pack TEXT NOT NULL, credits INTEGER NOT NULL, state TEXT NOT NULL, "
    "created_at INTEGER NOT NULL)",
};

// One prepared statement; bind parameters by position (1-based), then step.
class Statement {
 public:
  // A failed prepare leaves stmt_ null. The bind calls then do nothing and step() reports the
  // connection's error, so a chain of binds needs one check at its end.
  Statement(sqlite3* db, const char* sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr) != SQLITE_OK) stmt_ = nullptr;
  }
  ~Statement() { sqlite3_finalize(stmt_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  Statement& bind(int index, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite copy the text, so a temporary such as the result of
    // new_user_id() may die before the statement runs.
    if (stmt_) sqlite3_bind_text(stmt_, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Statement& bind(int index, std::int64_t value) {
    if (stmt_) sqlite3_bind_int64(stmt_, index, value);
    return *this;
  }

  // True while a row is available; errors are kept for done().
  Result<bool> step() {
    if (!stmt_) return fail(std::string("database: ") + sqlite3_errmsg(db_));
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(std::string("database: ") + sqlite3_errmsg(db_));
  }
  // Runs a statement that yields no rows.
  Result<void> run() {
    auto r = step();
    if (!r) return fail(r.error());
    return {};
  }

  // A NULL column reads as an empty string. The text is fetched before its byte count, so the
  // count refers to the UTF-8 form, and the result is a copy that outlives the row.
  std::string text(int column) const {
    auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
    return p ? std::string(p, size_t(sqlite3_column_bytes(stmt_, column))) : std::string();
  }
  std::int64_t integer(int column) const { return sqlite3_column_int64(stmt_, column); }

 private:
  sqlite3* db_;
  sqlite3_stmt* stmt_ = nullptr;
};

Result<void> exec(sqlite3* db, const char* sql) {
  return Statement(db, sql).run();
}

std::string_view kind_name(JobKind kind) {
  return kind == JobKind::generation ? "generation" : "upscale";
}

// Depends on the column order id, email, credits, which the queries feeding it must keep.
Account read_account(const Statement& s) {
  return {s.text(0), s.text(1), s.integer(2)};
}

}  // namespace

// BEGIN IMMEDIATE … COMMIT, rolled back unless committed.
class Store::Transaction {
 public:
  // IMMEDIATE takes the write lock at the start, so what is read inside the transaction can't be
  // changed by another connection before it commits. Callers must test begun() before going on.
  explicit Transaction(sqlite3* db) : db_(db) { begun_ = exec(db, "BEGIN IMMEDIATE"); }
  // Handles the early returns. Statements declared after the transaction are destroyed first, so
  // they are finalized before ROLLBACK runs, and the caller's mutex, locked earlier, is released
  // last.
  ~Transaction() {
    if (begun_ && !committed_) (void)exec(db_, "ROLLBACK");
  }
  const Result<void>& begun() const { return begun_; }
  Result<void> commit() {
    auto r = exec(db_, "COMMIT");
    // A failed COMMIT leaves this false, so the destructor still rolls back.
    committed_ = r.has_value();
    return r;
  }

 private:
  sqlite3* db_;
  Result<void> begun_;
  bool committed_ = false;
};

Result<std::unique_ptr<Store>> Store::open(const std::filesystem::path& file) {
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  // SQLite can hand back a handle even when opening fails. Its message is copied before the close,
  // and closing a null handle does nothing.
  if (rc != SQLITE_OK) {
    std::string message = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    return fail("cannot open " + file.string() + ": " + message);
  }
  // Waits up to 5000 ms for a lock held by another connection before reporting the database as
  // busy.
  sqlite3_busy_timeout(db, 5000);
  // From here the Store owns the handle, so a failing schema statement closes it on return. The
  // Statement is local to the loop body and is finalized before that close.
  std::unique_ptr<Store> store(new Store(db));
  for (const char* sql : kSchema) {
    // journal_mode answers a row; the others none.
    Statement s(db, sql);
    auto r = s.step();
    if (!r) return fail(r.error());
  }
  return store;
}

Store::~Store() {
  sqlite3_close(db_);
}

Result<void> Store::add_sign_in_token(std::string_view hash, std::string_view email,
                                      std::int64_t expires_at) {
  std::lock_guard lock(mutex_);
  // Expired and used tokens are of no further use.
  Statement prune(db_, "DELETE FROM sign_in_tokens WHERE expires_at <= ?1 OR used_at IS NOT NULL");
  // No current time is passed in, so the cutoff is one day before the new token's expiry. With
  // expires_at 1000000, unused tokens that expire at 913600 or earlier go. Later ones may stay
  // although expired; consume_sign_in_token tests the expiry itself.
  if (auto r = prune.bind(1, expires_at - 24 * 3600).run(); !r) return r;
  Statement s(db_, "INSERT INTO sign_in_tokens(token_hash, email, expires_at) VALUES(?1, ?2, ?3)");
  return s.bind(1, hash).bind(2, email).bind(3, expires_at).run();
}

Result<std::optional<std::string>> Store::consume_sign_in_token(std::string_view hash,
                                                                std::int64_t now) {
  std::lock_guard lock(mutex_);
  // Checking and marking are one statement, so of two attempts with the same token one gets the
  // email and the other finds no row. An unknown, used or expired token gives nullopt alike; a
  // token expiring exactly at now counts as expired.
  Statement s(db_,
              "UPDATE sign_in_tokens SET used_at = ?2 WHERE token_hash = ?1 AND used_at IS NULL "
              "AND expires_at > ?2 RETURNING email");
  s.bind(1, hash).bind(2, now);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  std::string email = s.text(0);
  // Steps past the returned row so the UPDATE finishes and commits, and an error in doing so is
  // reported instead of the email.
  if (auto r = s.step(); !r) return fail(r.error());
  return email;
}

Result<Account> Store::find_or_create_account(std::string_view email, std::int64_t starting_credits,
                                              std::int64_t now) {
  std::lock_guard lock(mutex_);
  // An existing account is left untouched by the insert, and the select below then finds either
  // row. Someone with 3 credits who signs in again with starting_credits of 100 still has 3.
  Statement insert(db_,
                   "INSERT INTO accounts(id, email, credits, created_at) VALUES(?1, ?2, ?3, ?4) "
                   "ON CONFLICT(email) DO NOTHING");
  // The id is only used when the address is new.
  if (auto r =
          insert.bind(1, new_user_id()).bind(2, email).bind(3, starting_credits).bind(4, now).run();
      !r)
    return fail(r.error());
  Statement select(db_, "SELECT id, email, credits FROM accounts WHERE email = ?1");
  select.bind(1, email);
  auto row = select.step();
  if (!row) return fail(row.error());
  if (!*row) return fail("database: account vanished");
  return read_account(select);
}

Result<void> Store::add_session(std::string_view token_hash, std::string_view account_id,
                                std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "INSERT INTO sessions(token_hash, account_id, created_at) VALUES(?1, ?2, ?3)");
  return s.bind(1, token_hash).bind(2, account_id).bind(3, now).run();
}

Result<std::optional<Account>> Store::account_for_session(std::string_view token_hash) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT a.id, a.email, a.credits FROM sessions s JOIN accounts a "
              "ON a.id = s.account_id WHERE s.token_hash = ?1");
  s.bind(1, token_hash);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  return read_account(s);
}

Result<std::optional<Account>> Store::account(std::string_view id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT id, email, credits FROM accounts WHERE id = ?1");
  s.bind(1, id);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  return read_account(s);
}

Result<void> Store::add_frame(std::string_view name, std::string_view account_id,
                              std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "INSERT INTO frames(name, account_id, created_at) VALUES(?1, ?2, ?3)");
  return s.bind(1, name).bind(2, account_id).bind(3, now).run();
}

Result<bool> Store::owns_frame(std::string_view account_id, std::string_view name) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT 1 FROM frames WHERE name = ?1 AND account_id = ?2");
  return s.bind(1, name).bind(2, account_id).step();
}

// A video belongs to the account whose completed job produced it; jobs in other states don't
// count.
Result<bool> Store::owns_video(std::string_view account_id, std::string_view name) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT 1 FROM jobs WHERE video_name = ?1 AND account_id = ?2 "
              "AND status = 'completed'");
  return s.bind(1, name).bind(2, account_id).step();
}

// Charges the account and records the job in one transaction. False means that no account matched
// with enough credits, and then no job is stored.
Result<bool> Store::add_charged_job(const Job& job, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  if (!tx.begun()) return fail(tx.begun().error());
  // The balance test is part of the update, so it can't go stale. With 10 credits and a cost of 8
  // the account keeps 2; with 5 credits no row matches.
  Statement charge(db_,
                   "UPDATE accounts SET credits = credits - ?2 WHERE id = ?1 AND credits >= ?2");
  if (auto r = charge.bind(1, job.account_id).bind(2, job.cost).run(); !r) return fail(r.error());
  // Must directly follow the charge, because the insert would replace the change count.
  if (sqlite3_changes(db_) == 0) return false;
  Statement insert(db_,
                   "INSERT INTO jobs(id, account_id, kind, status, cost, input, created_at) "
                   "VALUES(?1, ?2, ?3, 'processing', ?4, ?5, ?6)");
  if (auto r = insert.bind(1, job.id)
                   .bind(2, job.account_id)
                   .bind(3, kind_name(job.kind))
                   .bind(4, job.cost)
                   .bind(5, job.input)
                   .bind(6, now)
                   .run();
      !r)
    return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return true;
}

// The account is part of the lookup, so another account's job looks the same as one that doesn't
// exist.
Result<std::optional<Job>> Store::job(std::string_view id, std::string_view account_id) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "SELECT id, account_id, kind, status, cost, input, coalesce(video_name, ''), "
              "coalesce(error, '') FROM jobs WHERE id = ?1 AND account_id = ?2");
  s.bind(1, id).bind(2, account_id);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  Job job;
  job.id = s.text(0);
  job.account_id = s.text(1);
  // Mirrors kind_name; any text other than "upscale" reads as a generation.
  job.kind = s.text(2) == "upscale" ? JobKind::upscale : JobKind::generation;
  job.status = s.text(3);
  job.cost = s.integer(4);
  job.input = s.text(5);
  job.video_name = s.text(6);
  job.error = s.text(7);
  return job;
}

// Affects a job that is still processing. One already failed, and so refunded, stays failed, and
// the call succeeds without changing anything.
Result<void> Store::complete_job(std::string_view id, std::string_view video_name,
                                 std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "UPDATE jobs SET status = 'completed', video_name = ?2, finished_at = ?3 "
              "WHERE id = ?1 AND status = 'processing'");
  return s.bind(1, id).bind(2, video_name).bind(3, now).run();
}

// Marks the job failed and gives its cost back in one transaction. The status test lets one call
// find the job, so a second call can't refund it again.
Result<void> Store::fail_job(std::string_view id, std::string_view error, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  if (!tx.begun()) return fail(tx.begun().error());
  Statement mark(db_,
                 "UPDATE jobs SET status = 'failed', error = ?2, finished_at = ?3 "
                 "WHERE id = ?1 AND status = 'processing' RETURNING account_id, cost");
  mark.bind(1, id).bind(2, error).bind(3, now);
  auto row = mark.step();
  if (!row) return fail(row.error());
  // The job is unknown or already finished: nothing was changed, and the open transaction is
  // rolled back on return.
  if (!*row) return {};
  std::string account_id = mark.text(0);
  std::int64_t cost = mark.integer(1);
  // Runs the UPDATE to its end. SQLite refuses to COMMIT while a writing statement is still in
  // progress.
  if (auto r = mark.step(); !r) return fail(r.error());
  Statement refund(db_, "UPDATE accounts SET credits = credits + ?2 WHERE id = ?1");
  if (auto r = refund.bind(1, account_id).bind(2, cost).run(); !r) return r;
  return tx.commit();
}

// Does for every processing job what fail_job does for one, all in a single transaction, and
// returns how many there were. A job still being worked on would be failed too, so call it when no
// work is under way.
Result<int> Store::fail_unfinished_jobs(std::string_view error, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  if (!tx.begun()) return fail(tx.begun().error());
  Statement mark(db_,
                 "UPDATE jobs SET status = 'failed', error = ?1, finished_at = ?2 "
                 "WHERE status = 'processing' RETURNING account_id, cost");
  mark.bind(1, error).bind(2, now);
  // The rows are collected first so that the marking UPDATE is finished before the refunds and the
  // COMMIT. Each job has its own entry: two jobs of one account costing 5 and 3 bring two refunds,
  // 8 credits in all.
  std::vector<std::pair<std::string, std::int64_t>> refunds;
  for (;;) {
    auto row = mark.step();
    if (!row) return fail(row.error());
    if (!*row) break;
    refunds.emplace_back(mark.text(0), mark.integer(1));
  }
  for (const auto& [account_id, cost] : refunds) {
    Statement refund(db_, "UPDATE accounts SET credits = credits + ?2 WHERE id = ?1");
    if (auto r = refund.bind(1, account_id).bind(2, cost).run(); !r) return fail(r.error());
  }
  if (auto r = tx.commit(); !r) return fail(r.error());
  return int(refunds.size());
}

// A new checkout is stored as open whatever checkout.state holds.
Result<void> Store::add_checkout(const Checkout& checkout, std::int64_t now) {
  std::lock_guard lock(mutex_);
  Statement s(db_,
              "INSERT INTO checkouts(id, account_id, pack, credits, state, created_at) "
              "VALUES(?1, ?2, ?3, ?4, 'open', ?5)");
  return s.bind(1, checkout.id)
      .bind(2, checkout.account_id)
      .bind(3, checkout.pack)
      .bind(4, checkout.credits)
      .bind(5, now)
      .run();
}

Result<std::optional<Checkout>> Store::checkout(std::string_view id) {
  std::lock_guard lock(mutex_);
  Statement s(db_, "SELECT id, account_id, pack, credits, state FROM checkouts WHERE id = ?1");
  s.bind(1, id);
  auto row = s.step();
  if (!row) return fail(row.error());
  if (!*row) return std::nullopt;
  return Checkout{s.text(0), s.text(1), s.text(2), s.integer(3), s.text(4)};
}

namespace {

// Meant for a state other than "open", which both callers rule out first; anything but "paid"
// counts as cancelled.
CheckoutOutcome outcome_of_state(std::string_view state) {
  return state == "paid" ? CheckoutOutcome::already_paid : CheckoutOutcome::already_cancelled;
}

}  // namespace

// Reads the state, marks the checkout paid and adds its credits under one write lock. A second
// payment therefore sees "paid" and returns already_paid without adding credits. The early returns
// leave the transaction to roll back with nothing written.
Result<CheckoutOutcome> Store::pay_checkout(std::string_view id) {
  std::lock_guard lock(mutex_);
  Transaction tx(db_);
  if (!tx.begun()) return fail(tx.begun().error());
  Statement find(db_, "SELECT account_id, credits, state FROM checkouts WHERE id = ?1");
  find.bind(1, id);
  auto row = find.step();
  if (!row) return fail(row.error());
  if (!*row) return CheckoutOutcome::not_found;
  std::string account_id = find.text(0);
  std::int64_t credits = find.integer(1);
  std::string state = find.text(2);
  if (state != "open") return outcome_of_state(state);
  Statement mark(db_, "UPDATE checkouts SET state = 'paid' WHERE id = ?1");
  if (auto r = mark.bind(1, id).run(); !r) return fail(r.error());
  Statement add(db_, "UPDATE accounts SET credits = credits + ?2 WHERE id = ?1");
  if (auto r = add.bind(1, account_id).bind(2, credits).run(); !r) return fail(r.error());
  if (auto r = tx.commit(); !r) return fail(r.error());
  return CheckoutOutcome::done;
}

// No credits move, so there is no transaction; mutex_ keeps other calls on this Store from coming
// between the read and the update.
Result<CheckoutOutcome> Store::cancel_checkout(std::string_view id) {
  std::lock_guard lock(mutex_);
  Statement find(db_, "SELECT state FROM checkouts WHERE id = ?1");
  find.bind(1, id);
  auto row = find.step();
  if (!row) return fail(row.error());
  if (!*row) return CheckoutOutcome::not_found;
  std::string state = find.text(0);
  if (state != "open") return outcome_of_state(state);
  // Testing the state again in the update keeps a paid row from being overwritten as cancelled.
  Statement mark(db_, "UPDATE checkouts SET state = 'cancelled' WHERE id = ?1 AND state = 'open'");
  if (auto r = mark.bind(1, id).run(); !r) return fail(r.error());
  return CheckoutOutcome::done;
}

}  // namespace trevane::standin
