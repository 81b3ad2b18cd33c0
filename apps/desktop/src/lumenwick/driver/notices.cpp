#include "lumenwick/driver/notices.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "lumenwick/account/settings.h"
#include "lumenwick/driver/config_file.h"
#include "lumenwick/driver/heartbeat.h"
#include "lumenwick/driver/night.h"
#include "lumenwick/notify/notify.h"
#include "lumenwick/time/local.h"

namespace lumenwick::driver {

using notify::NotificationKind;

namespace {

struct Milestone {
  std::int64_t nights;
  std::string_view body;
};

// In the order they are announced.
constexpr std::array<Milestone, 3> kMilestones{{
    {7, "A week of keeping your word."},
    {30, "A month. Most people quit by night nine."},
    {100, "One hundred nights. Frame it."},
}};

// "21:00": the local time of day of `t` in `zone`.
std::string hour_minute(const time::Zone& zone, time::Instant t) {
  const auto local = zone.to_local(t);
  return fmt::format("{:02}:{:02}", local.hour.count(), local.minute.count());
}

date::year_month_day next_day(date::year_month_day d) {
  return date::year_month_day{date::sys_days{d} + date::days{1}};
}

}  // namespace

void Notices::violation(const state_machine::ViolationPayload& violation, LoopContext& ctx) {
  // The machine's local time when the notice is made (the zone is looked up afresh).
  const auto zone = night::resolve_local_tz(*ctx.app.zones);
  notify::send(ctx.app, NotificationKind::Spotted, "Lumenwick",
               fmt::format("{} at {}. The wall knows.", friendly_app_name(violation.app_id),
                           hour_minute(zone, ctx.now())));
}

namespace {

// The next start of the default window after `now` in the loop's zone, and the lead to it in
// whole seconds: what both reminders count from.
struct NextStart {
  date::year_month_day today;
  time::Instant at;
  std::int64_t lead = 0;
};

NextStart next_start(time::Instant now, const LoopContext& ctx) {
  const std::chrono::seconds at{ctx.config.default_window.start.seconds_after_midnight()};
  const auto today = ctx.zone.local_date(now);
  auto next = ctx.zone.from_local(today, at);
  if (next <= now) next = ctx.zone.from_local(next_day(today), at);
  return NextStart{today, next, whole_seconds(now, next)};
}

}  // namespace

void Notices::step(time::Instant now, LoopContext& ctx) {
  // The next start of the default window alone: weekday windows, weekends and a pause do not
  // count here. Nothing is sent while monitoring is suspended; that is asked only once a
  // reminder is due, since it reads the whole list of watched applications.
  const auto& start = ctx.config.default_window.start;
  const NextStart next = next_start(now, ctx);
  const auto lead = next.lead;
  const SentFor key{.date = next.today, .hour = start.hour, .minute = start.minute};

  if (lead >= kFirstReminderFrom && lead <= kFirstReminderTo) {
    if (first_sent_ == key || monitoring_suspended(ctx.config)) return;
    notify::send(ctx.app, NotificationKind::Cutoff, "Cutoff in 15 minutes",
                 fmt::format("Wrap it up. {} is the line.", hour_minute(ctx.zone, next.at)));
    first_sent_ = key;
  } else if (lead >= kLastReminderFrom && lead <= kLastReminderTo) {
    if (last_sent_ == key || monitoring_suspended(ctx.config)) return;
    notify::send(ctx.app, NotificationKind::Cutoff, "Cutoff in 1 minute",
                 "Last commit. We mean it.");
    last_sent_ = key;
  }
}

time::Instant Notices::quiet_until(time::Instant now, const LoopContext& ctx) const {
  const auto& start = ctx.config.default_window.start;
  const NextStart next = next_start(now, ctx);
  const SentFor key{.date = next.today, .hour = start.hour, .minute = start.minute};
  const auto within = [&](std::int64_t from, std::int64_t to) {
    return next.lead >= from && next.lead <= to;
  };
  if (within(kFirstReminderFrom, kFirstReminderTo) && first_sent_ != key &&
      !monitoring_suspended(ctx.config)) {
    return now;
  }
  if (within(kLastReminderFrom, kLastReminderTo) && last_sent_ != key &&
      !monitoring_suspended(ctx.config)) {
    return now;
  }
  // The lead enters a span [from, to] just after the instant to + 1 seconds before the start,
  // and leaves it just after the instant `from` seconds before: from such an instant on, the
  // next one may already differ.
  const std::uint32_t midnight = 0;
  time::Instant until = time::next_local_mark(ctx.zone, now, std::span(&midnight, 1));
  for (const std::int64_t ahead :
       {kFirstReminderTo + 1, kFirstReminderFrom, kLastReminderTo + 1, kLastReminderFrom}) {
    const time::Instant edge = next.at - std::chrono::seconds(ahead);
    if (edge >= now) until = std::min(until, edge);
  }
  return until;
}

void Notices::profile_refreshed(const std::optional<credentials::SessionCreds>& stored_before,
                                const sync::MeInfo& profile, LoopContext& ctx) {
  // The fall we already knew about, now pardoned.
  if (stored_before && !stored_before->last_fall_pardoned && stored_before->last_fall_id &&
      profile.latest_fall && profile.latest_fall->pardoned &&
      *stored_before->last_fall_id == profile.latest_fall->id) {
    notify::send(ctx.app, NotificationKind::Spotted, "Pardoned",
                 "A pardon covered last night, so your streak stands.");
  }

  // Each milestone once for the life of "settings.json": the mark rises even when the
  // preferences keep the notice back, and never falls with the streak.
  const auto path = ctx.data_dir / settings::kSettingsFile;
  auto mark = settings::SettingsStore::load(path).notifications.last_milestone_notified;
  const auto streak = static_cast<std::int64_t>(profile.streak.current_days);
  for (const auto& m : kMilestones) {
    if (streak >= m.nights && mark < m.nights) {
      notify::send(ctx.app, NotificationKind::Milestone, fmt::format("{} nights kept", m.nights),
                   m.body);
      mark = m.nights;
    }
  }
  // Read again under the file's lock: the sender may have changed the file meanwhile.
  (void)settings::SettingsStore::update(
      path, [mark](settings::AppSettings& s) { s.notifications.last_milestone_notified = mark; });
}

void Notices::unlinked(LoopContext& ctx) {
  notify::send(ctx.app, NotificationKind::Account, "Device unlinked",
               "This computer was unlinked from your account. Pair again from the app.");
}

}  // namespace lumenwick::driver
