#include "lumenwick/driver/rows.h"

#include "lumenwick/time/local.h"

namespace lumenwick::driver {

namespace sm = state_machine;

namespace {

nlohmann::json night_json(const std::optional<date::year_month_day>& night) {
  return night ? nlohmann::json(time::format_date(*night)) : nlohmann::json(nullptr);
}

}  // namespace

std::optional<EventRowFields> row_for(const sm::DomainEvent& event,
                                      const std::optional<date::year_month_day>& night) {
  using DE = sm::DomainEvent;
  struct V {
    const std::optional<date::year_month_day>& night;
    std::optional<EventRowFields> operator()(const DE::WindowOpened&) const { return std::nullopt; }
    std::optional<EventRowFields> operator()(const DE::WindowCompleted& e) const {
      return EventRowFields{"window_completed",
                            {{"clean", e.clean},
                             {"ended", e.after_gap ? "after_gap" : "normal"},
                             {"locked_seconds", e.locked_seconds},
                             {"unverified", e.unverified}}};
    }
    std::optional<EventRowFields> operator()(const DE::GraceStarted& e) const {
      return EventRowFields{"grace_started",
                            {{"app_id", e.app_id}, {"grace_seconds_given", e.grace_seconds_given}}};
    }
    std::optional<EventRowFields> operator()(const DE::GraceResolved&) const {
      return EventRowFields{"grace_resolved", nlohmann::json::object()};
    }
    std::optional<EventRowFields> operator()(const DE::Violation& e) const {
      return EventRowFields{"violation",
                            {{"app_id", e.app_id},
                             {"foreground_seconds", e.foreground_seconds},
                             {"grace_seconds_given", e.grace_seconds_given},
                             {"window_start_local", e.window_start_local}}};
    }
    std::optional<EventRowFields> operator()(const DE::OverrideUsed&) const {
      return EventRowFields{"override_used", {{"night", night_json(night)}}};
    }
    std::optional<EventRowFields> operator()(const DE::OverrideExpired&) const {
      return EventRowFields{"override_expired", nlohmann::json::object()};
    }
    std::optional<EventRowFields> operator()(const DE::PauseUsed&) const {
      return EventRowFields{"pause_used", {{"night", night_json(night)}}};
    }
    std::optional<EventRowFields> operator()(const DE::AgentStarted&) const {
      return EventRowFields{"agent_started", nlohmann::json::object()};
    }
    std::optional<EventRowFields> operator()(const DE::AgentStopped&) const {
      return EventRowFields{"agent_stopped", nlohmann::json::object()};
    }
    std::optional<EventRowFields> operator()(const DE::ConfigChanged&) const {
      return EventRowFields{"config_changed", nlohmann::json::object()};
    }
  };
  return std::visit(V{night}, event.value);
}

void process_events(const std::vector<sm::DomainEvent>& events, event_log::EventLog& log,
                    const time::Clock& clock, std::string_view local_tz,
                    const std::optional<date::year_month_day>& night) {
  for (const auto& event : events) {
    auto row = row_for(event, night);
    if (!row) continue;
    (void)log.append_event(row->type, clock.now_utc(), local_tz, row->payload);
  }
}

}  // namespace lumenwick::driver
