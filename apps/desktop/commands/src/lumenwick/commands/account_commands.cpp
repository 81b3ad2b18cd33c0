#include "lumenwick/commands/account_commands.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "internal.h"
#include "lumenwick/account/account_tasks.h"
#include "lumenwick/account/credentials.h"
#include "lumenwick/account/pairing.h"
#include "lumenwick/driver/paths.h"

namespace lumenwick::commands {
namespace {

using detail::null_answer;

}  // namespace

nlohmann::ordered_json WallSettingsPayload::to_json() const {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["has_session"] = has_session;
  j["handle"] = handle ? nlohmann::ordered_json(*handle) : nlohmann::ordered_json(nullptr);
  j["email"] = email ? nlohmann::ordered_json(*email) : nlohmann::ordered_json(nullptr);
  j["wall_rest_opt_in"] = wall_rest_opt_in;
  return j;
}

Answer start_pairing(const CommandContext& ctx) {
  if (!ctx.ports.opener || !ctx.ports.device_name) {
    return std::unexpected(
        fmt::format("Failed to open pairing URL: {}", "no URL opener in this shell"));
  }
  auto started = detail::join_blocking([&] {
    return pairing::start_pairing(ctx.app, shell::pairing_ports(ctx.state), *ctx.ports.opener,
                                  *ctx.ports.device_name);
  });
  if (!started) return std::unexpected(started.error());
  if (!*started) return std::unexpected(started->error());
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["pair_url"] = **started;
  return j;
}

Answer open_pairing_url_again(const CommandContext& ctx) {
  if (!ctx.ports.opener) return std::unexpected(fmt::format(kOpenUrlError, "no URL opener"));
  auto opened = pairing::open_pairing_url_again(ctx.state.pairing, *ctx.ports.opener);
  if (!opened) return std::unexpected(opened.error());
  return null_answer();
}

Answer cancel_pairing(const CommandContext& ctx) {
  if (!ctx.state.pairing) return null_answer();
  auto taken = ctx.state.pairing->with([](std::optional<shell::PairingSession>& session) {
    if (session) session->raise_cancel();
    session.reset();
  });
  if (!taken) return std::unexpected(shell::lock_error(taken.error()));
  return null_answer();
}

Answer sign_out(const CommandContext& ctx) {
  std::optional<driver::Driver> running;
  if (ctx.state.driver) {
    // The lock is released at once: the stop below waits without it, and meanwhile the other
    // driver commands answer "Driver not initialized".
    auto taken = ctx.state.driver->with([](std::optional<driver::Driver>& d) {
      std::optional<driver::Driver> out = std::move(d);
      d.reset();
      return out;
    });
    if (!taken) return std::unexpected(shell::lock_error(taken.error()));
    running = std::move(*taken);
  }
  if (running) {
    auto receiver = running->stop();
    running.reset();
    if (!receiver) {
      ctx.app.diagnostic(
          fmt::format("Failed to stop driver during sign-out: {}", receiver.error()));
    } else {
      (void)shell::fill_slot(ctx.state.system_events, std::move(*receiver));
    }
  }

  auto data_dir = driver::paths::resolve_data_dir(ctx.app);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto signed_out =
      detail::join_blocking([&] { return account_tasks::local_sign_out(ctx.app, *data_dir); });
  if (!signed_out) {
    ctx.app.diagnostic(
        fmt::format("Best-effort device unlink task join error: {}", signed_out.error()));
    const credentials::CredentialsStore store(ctx.app.secrets);
    if (auto deleted = store.delete_all(credentials::credentials_path(*data_dir)); !deleted) {
      return std::unexpected(fmt::format("Failed to sign out: {}", deleted.error()));
    }
    return null_answer();
  }
  if (!*signed_out) return std::unexpected(signed_out->error());
  return null_answer();
}

Answer update_wall_rest_opt_in(const CommandContext& ctx, bool opt_in) {
  auto data_dir = driver::paths::resolve_data_dir(ctx.app);
  if (!data_dir) return std::unexpected(data_dir.error());
  auto set = detail::join_blocking(
      [&] { return account_tasks::set_wall_rest_opt_in(ctx.app, *data_dir, opt_in); });
  if (!set) return std::unexpected(set.error());
  if (!*set) return std::unexpected(set->error());
  return null_answer();
}

Answer get_wall_settings(const CommandContext& ctx) {
  if (!ctx.state.driver) return WallSettingsPayload{}.to_json();
  auto out = ctx.state.driver->with([&](std::optional<driver::Driver>& d) {
    WallSettingsPayload payload;
    if (!d) return payload;
    const credentials::CredentialsStore store(ctx.app.secrets);
    auto creds = store.load_all(credentials::credentials_path(d->data_dir()));
    if (!creds || !creds->session) return payload;
    payload.has_session = true;
    payload.handle = creds->session->handle;
    payload.email = creds->session->email;
    payload.wall_rest_opt_in = creds->session->wall_rest_opt_in;
    return payload;
  });
  if (!out) return std::unexpected(shell::lock_error(out.error()));
  return out->to_json();
}

Answer open_wall_url(const CommandContext& ctx, const std::string& url) {
  // Only web pages, mail and telephone addresses leave the application; a page cannot have a
  // file, a script or another program opened through this command.
  auto opened = platform::check_openable(url);
  if (opened) {
    opened = ctx.ports.opener
                 ? ctx.ports.opener->open_url(url)
                 : std::expected<void, std::string>(std::unexpect, std::string("no URL opener"));
  }
  if (!opened) return std::unexpected(fmt::format(kOpenUrlError, opened.error()));
  return null_answer();
}

}  // namespace lumenwick::commands
