#pragma once
// The credentials store for a thread that must never wait on a person: the driver's loop. A
// keyring that has no default collection yet, or is locked, asks its user before it answers (a
// password prompt), and that prompt may stand for hours. Every operation here runs on a thread of
// the worker's own and is waited for at most a bounded time; one that has not answered by then
// goes on at the store by itself, and until it answers no other operation is started:
// - a load gives at once what the file alone holds (a record whose token rests in the keyring is
//   not to be had meanwhile, which counts as no records, as a keyring failure does);
// - a session record to save is kept in memory, and loads give it in place of the stored record
//   of the same session; the save at work writes its record when the store answers, and a newer
//   record kept meanwhile is saved as soon as the store is free again;
// - a deletion waits behind the operation at work and runs when the store answers.
// A wait that runs out writes one diagnostic line, and so does a late save or deletion that fails
// (the record is then no longer kept: the stored one stands, as after a save that failed in time;
// a save that fails in time is dropped without a line, like the store's own callers do).
//
// A save writes its session only while the stored one is still the same session
// (credentials::same_session): one that lands after a sign-out or a new pairing writes nothing.
//
// Threads: one owner thread calls every method. The worker's own thread outlives this object
// while an operation is still at the store, saves a record still kept when this object goes, and
// ends when the store has answered.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/account/credentials.h"
#include "lumenwick/util/channel.h"
#include "lumenwick/util/oneshot.h"

namespace lumenwick::platform {
class Diagnostics;
}

namespace lumenwick::credentials {

// How long the driver waits for one answer of the credentials store.
inline constexpr std::chrono::seconds kSecretStoreWait{2};

// Puts `unsaved` (a session record whose save has not answered yet) in place of the session
// record of `records` that has the same service address: what the file holds once the keyring
// answers. The file's record is named by its address alone, since its tokens may rest in the
// keyring. For readers of the file's plain fields.
void put_unsaved_session(std::optional<StoredAllCreds>& records,
                         const std::optional<SessionCreds>& unsaved);

class CredentialsWorker {
 public:
  // The store's operations on `path`; lines go to `diagnostics` (may be empty: none are written).
  CredentialsWorker(CredentialsStore store, std::filesystem::path path,
                    std::shared_ptr<platform::Diagnostics> diagnostics,
                    std::chrono::nanoseconds wait = kSecretStoreWait);
  ~CredentialsWorker();
  CredentialsWorker(const CredentialsWorker&) = delete;
  CredentialsWorker& operator=(const CredentialsWorker&) = delete;

  // CredentialsStore::load_all, with the session record kept in memory in place of the stored
  // one of the same session. While the store has not answered: the records as far as the file
  // alone gives them.
  std::optional<StoredAllCreds> load_all();

  // Replaces the session record and keeps the device record, as CredentialsStore::save_session
  // does, but only while the stored session is the same one. Gives no result: the record is
  // kept in memory until it is written, or dropped when the store fails.
  void save_session(const SessionCreds& session);

  // CredentialsStore::delete_all; the record kept in memory goes at once. While the store has
  // not answered an earlier operation the deletion waits behind it and this answers an error.
  std::expected<void, std::string> delete_all();

  // Whether an operation is still at the store after its wait ran out (looked at now).
  bool store_waiting();

  // The session record kept in memory until it is written; none when every save has answered.
  const std::optional<SessionCreds>& unsaved_session() const { return unsaved_; }

 private:
  struct Answer {
    std::optional<StoredAllCreds> records;  // a load's
    std::optional<std::string> error;       // a save's or a deletion's failure
  };
  enum class Kind { Load, Save, Delete };
  struct Job {
    std::move_only_function<Answer()> body;
    util::OneShotSender<Answer> reply;
  };
  struct Late {
    Kind kind;
    util::OneShotReceiver<Answer> answer;
  };

  // Runs `body` on the worker's thread and waits for its answer; none when it did not answer in
  // time (it is then the late operation) or there is no worker thread.
  std::optional<Answer> run(Kind kind, std::move_only_function<Answer()> body);
  // Takes the late operation's answer when it has come, then starts the save of a record kept.
  void collect();
  // Saves the record kept in memory.
  void start_save();
  std::move_only_function<Answer()> save_job(SessionCreds session) const;
  void line(std::string_view text) const;

  CredentialsStore store_;
  std::filesystem::path path_;
  std::shared_ptr<platform::Diagnostics> diagnostics_;
  std::chrono::nanoseconds wait_;
  util::Sender<Job> jobs_;
  std::optional<Late> late_;
  // Kept until it is written.
  std::optional<SessionCreds> unsaved_;
  // The record the save at work writes.
  std::optional<SessionCreds> at_work_;
};

}  // namespace lumenwick::credentials
