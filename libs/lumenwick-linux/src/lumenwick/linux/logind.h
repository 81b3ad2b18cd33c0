#pragma once
// What the Linux layer asks of the message buses: private connections, and logind's session
// lookup and delay inhibitors.
//
// Threads: any thread; a connection made here is used by the thread that made it (its signal
// subscriptions deliver on that thread's default main context).

#include <gio/gio.h>

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lumenwick/linux/gerror_text.h"
#include "lumenwick/linux/gobject_ptr.h"
#include "lumenwick/util/unique_fd.h"

namespace lumenwick::linux_impl {

inline constexpr const char* kLogindName = "org.freedesktop.login1";
inline constexpr const char* kLogindPath = "/org/freedesktop/login1";
inline constexpr const char* kLogindManager = "org.freedesktop.login1.Manager";
inline constexpr const char* kLogindSession = "org.freedesktop.login1.Session";

using BusConnection = GObjectPtr<GDBusConnection>;

// A connection of our own to the bus at `address` (none: the system's or the session's bus, as
// `type` says). Never GIO's shared connection: that one ends the process when its bus goes away.
std::expected<BusConnection, std::string> connect_bus(GBusType type,
                                                      const std::optional<std::string>& address);

using util::UniqueFd;

// logind's delay inhibitor for `what` ("sleep", "shutdown"): the descriptor that Inhibit answers,
// which holds the inhibitor until it is closed; the reason when logind refuses or does not answer
// within `timeout_ms`.
std::expected<UniqueFd, std::string> take_delay_inhibitor(GDBusConnection* bus, const char* what,
                                                          const char* why, int timeout_ms);

// The object path of the session this process belongs to (logind's GetSession("auto"): the
// caller's session, else the user's display session).
std::expected<std::string, std::string> logind_session_path(GDBusConnection* bus, int timeout_ms);

// One round trip to the bus itself, so that the match rules asked for before it are in place.
void bus_round_trip(GDBusConnection* bus, int timeout_ms);

}  // namespace lumenwick::linux_impl
