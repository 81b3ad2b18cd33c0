#include "lumenwick/account/credentials_worker.h"

#include <pthread.h>

#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "lumenwick/platform/diagnostics.h"

namespace lumenwick::credentials {
namespace {

constexpr std::string_view kBusy = "the keyring has not answered an earlier request yet";

// Stands in for the keyring to see what the file alone gives: a load through it takes the
// tokens the file holds and notes whether it had to ask for one.
class NoAnswer final : public platform::SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> read(std::string_view) override {
    asked_ = true;
    return std::unexpected(std::string(kBusy));
  }
  std::expected<bool, std::string> contains(std::string_view) override {
    return std::unexpected(std::string(kBusy));
  }
  std::expected<void, std::string> write(std::string_view, std::string_view) override {
    return std::unexpected(std::string(kBusy));
  }
  std::expected<void, std::string> remove(std::string_view) override {
    return std::unexpected(std::string(kBusy));
  }
  bool asked() const { return asked_; }

 private:
  bool asked_ = false;
};

// The records as far as the file alone gives them, and whether a token had to come from the
// keyring (the records are then none).
struct FileAlone {
  std::optional<StoredAllCreds> records;
  bool needs_keyring = false;
};

FileAlone load_from_file_alone(const std::filesystem::path& path) {
  auto probe = std::make_shared<NoAnswer>();
  auto records = CredentialsStore(probe).load_all(path);
  return FileAlone{std::move(records), probe->asked()};
}

long long milliseconds(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace

void put_unsaved_session(std::optional<StoredAllCreds>& records,
                         const std::optional<SessionCreds>& unsaved) {
  if (!records || !records->session || !unsaved) return;
  if (records->session->base_url == unsaved->base_url) records->session = *unsaved;
}

CredentialsWorker::CredentialsWorker(CredentialsStore store, std::filesystem::path path,
                                     std::shared_ptr<platform::Diagnostics> diagnostics,
                                     std::chrono::nanoseconds wait)
    : store_(std::move(store)),
      path_(std::move(path)),
      diagnostics_(std::move(diagnostics)),
      wait_(wait) {
  auto [tx, rx] = util::channel<Job>();
  try {
    // Detached: an operation may stay at the store for as long as its prompt stands, and nobody
    // waits for it. The thread ends once every job sent has answered and this object is gone.
    std::thread([rx = std::move(rx)]() mutable {
      (void)pthread_setname_np(pthread_self(), "lw-keyring");
      while (auto job = rx.recv()) {
        try {
          job->reply.send(job->body());
        } catch (...) {
          // The reply closes unanswered; the caller counts that as a failure.
        }
      }
    }).detach();
    jobs_ = std::move(tx);
  } catch (const std::exception& e) {
    // Without the thread every operation gives what it gives while the store does not answer.
    line(fmt::format("credentials: no keyring worker: {}", e.what()));
  }
}

CredentialsWorker::~CredentialsWorker() {
  collect();
  if (!unsaved_ || unsaved_ == at_work_) return;
  // The newer record is saved behind the operation at work; nobody is left to hear of a failure
  // but the diagnostic line.
  auto save = save_job(*unsaved_);
  auto report = [save = std::move(save), diagnostics = diagnostics_]() mutable {
    Answer answer = save();
    if (answer.error && diagnostics) {
      diagnostics->line(fmt::format(
          "credentials: the session record kept in memory could not be saved: {}", *answer.error));
    }
    return answer;
  };
  if (!jobs_.send(Job{std::move(report), {}})) {
    line("credentials: the session record kept in memory is dropped unsaved");
  }
}

std::optional<CredentialsWorker::Answer> CredentialsWorker::run(
    Kind kind, std::move_only_function<Answer()> body) {
  auto [tx, rx] = util::oneshot<Answer>();
  if (!jobs_.send(Job{std::move(body), std::move(tx)})) return std::nullopt;
  auto answer = rx.recv_for(wait_);
  if (answer) return std::move(*answer);
  if (answer.error() == util::OneShotError::Closed) return Answer{{}, "the keyring worker failed"};
  late_ = Late{kind, std::move(rx)};
  const char* meanwhile =
      kind == Kind::Save     ? "the session record is kept in memory and saved when it answers"
      : kind == Kind::Delete ? "the credentials are deleted when it answers"
                             : "until it does, only tokens that stand in the file are used";
  line(
      fmt::format("credentials: the keyring has not answered within {} ms (it may be asking its "
                  "user); {}",
                  milliseconds(wait_), meanwhile));
  return std::nullopt;
}

void CredentialsWorker::collect() {
  if (!late_) return;
  auto answer = late_->answer.recv_for(std::chrono::nanoseconds::zero());
  if (!answer && answer.error() == util::OneShotError::Timeout) return;
  const Kind kind = late_->kind;
  late_.reset();
  const std::optional<std::string> failure =
      answer ? answer->error : std::optional<std::string>("the keyring worker failed");
  switch (kind) {
    case Kind::Load: break;
    case Kind::Save:
      if (failure) {
        line(fmt::format("credentials: the session record kept in memory could not be saved: {}",
                         *failure));
        unsaved_.reset();
      } else if (unsaved_ == at_work_) {
        unsaved_.reset();
      }
      at_work_.reset();
      break;
    case Kind::Delete:
      if (failure) line(fmt::format("Failed to delete credentials: {}", *failure));
      break;
  }
  if (unsaved_) start_save();
}

std::move_only_function<CredentialsWorker::Answer()> CredentialsWorker::save_job(
    SessionCreds session) const {
  return [store = store_, path = path_, session = std::move(session)]() -> Answer {
    auto saved = store.update_if(path, [&session](StoredAllCreds& creds) {
      if (!creds.session || !same_session(*creds.session, session)) return false;
      creds.session = session;
      return true;
    });
    if (!saved) return Answer{{}, std::move(saved.error())};
    return Answer{};
  };
}

void CredentialsWorker::start_save() {
  at_work_ = unsaved_;
  auto answer = run(Kind::Save, save_job(*unsaved_));
  if (!answer && late_) return;  // kept until the store answers
  // Answered in time, failed or not (a failed save leaves the stored record as it was), or no
  // worker at all.
  unsaved_.reset();
  at_work_.reset();
}

std::optional<StoredAllCreds> CredentialsWorker::load_all() {
  collect();
  // The file is read first: what it gives without the keyring (no records, tokens in the file)
  // needs no trip to the worker.
  FileAlone file = load_from_file_alone(path_);
  std::optional<StoredAllCreds> creds = std::move(file.records);
  if (file.needs_keyring && !late_) {
    auto answer = run(Kind::Load, [store = store_, path = path_]() -> Answer {
      return Answer{store.load_all(path), std::nullopt};
    });
    if (answer) creds = std::move(answer->records);
  }
  if (creds && creds->session && unsaved_ && same_session(*creds->session, *unsaved_)) {
    creds->session = *unsaved_;
  }
  return creds;
}

void CredentialsWorker::save_session(const SessionCreds& session) {
  collect();
  unsaved_ = session;
  if (!late_) start_save();
}

std::expected<void, std::string> CredentialsWorker::delete_all() {
  collect();
  unsaved_.reset();
  at_work_.reset();
  auto job = [store = store_, path = path_]() -> Answer {
    auto deleted = store.delete_all(path);
    if (!deleted) return Answer{{}, std::move(deleted.error())};
    return Answer{};
  };
  if (late_) {
    // Queued behind the operation at work: its answer comes first, and this one's is the one
    // waited for from now on.
    auto [tx, rx] = util::oneshot<Answer>();
    if (!jobs_.send(Job{std::move(job), std::move(tx)})) {
      return std::unexpected(std::string("Failed to delete credentials: no keyring worker"));
    }
    late_ = Late{Kind::Delete, std::move(rx)};
    line(
        "credentials: the keyring has not answered an earlier request; the credentials are "
        "deleted when it answers");
    return std::unexpected(fmt::format("Failed to delete credentials: {}", kBusy));
  }
  auto answer = run(Kind::Delete, std::move(job));
  if (!answer) return std::unexpected(fmt::format("Failed to delete credentials: {}", kBusy));
  if (answer->error) return std::unexpected(std::move(*answer->error));
  return {};
}

bool CredentialsWorker::store_waiting() {
  collect();
  return late_.has_value();
}

void CredentialsWorker::line(std::string_view text) const {
  if (diagnostics_) diagnostics_->line(text);
}

}  // namespace lumenwick::credentials
