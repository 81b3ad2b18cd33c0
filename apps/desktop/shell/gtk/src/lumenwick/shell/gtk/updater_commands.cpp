// The updater's commands, "plugin:updater|check", "download" and "install": the blocking work
// runs on the shell's worker, the answers and the download's progress come back on the main
// thread; the offered release and the downloaded package are resources the page holds by id.

#include "command_args.h"
#include "shell_impl.h"

namespace lumenwick::shell::gtk {

using nlohmann::json;

void Shell::Impl::updater_command(Window& w, const std::string& command, const std::string& name,
                                  const json& args, Reply reply) {
  const auto unavailable = [&] { reply(std::unexpected(std::string("Updater not available"))); };
  if (name == "check") {
    if (!options.updater.check) return unavailable();
    using R = std::expected<std::optional<PendingUpdate>, std::string>;
    return off_main<R>([check = options.updater.check] { return check(); },
                       [reply = std::move(reply)](Impl& impl, R found) mutable {
                         if (!found) return reply(std::unexpected(found.error()));
                         if (!*found) return reply(json(nullptr));
                         const PendingUpdate& update = **found;
                         const std::uint64_t rid = impl.next_rid++;
                         // The page reads the record's members in this order.
                         const nlohmann::ordered_json record = {
                             {"rid", rid},
                             {"currentVersion", update.current_version},
                             {"version", update.version},
                             {"date", update.date ? nlohmann::ordered_json(*update.date)
                                                  : nlohmann::ordered_json(nullptr)},
                             {"body", update.body ? nlohmann::ordered_json(*update.body)
                                                  : nlohmann::ordered_json(nullptr)},
                             {"rawJson", update.raw_json}};
                         impl.resources.emplace(rid, update);
                         reply(record);
                       });
  }
  if (name == "download") {
    if (!options.updater.download) return unavailable();
    auto rid = unsigned_arg(args, name, "rid");
    if (!rid) return reply(std::unexpected(rid.error()));
    auto channel = channel_arg(args, name, "onEvent");
    if (!channel) return reply(std::unexpected(channel.error()));
    const PendingUpdate* update = resource<PendingUpdate>(*rid);
    if (!update) return reply(std::unexpected(std::string("resource not found")));
    using R = std::expected<DownloadedPackage, std::string>;
    auto progress =
        [executor = executor, alive = std::weak_ptr<bool>(alive), self = this,
         label = w.layout.label, channel = *channel,
         index = std::make_shared<std::uint64_t>(0)](nlohmann::ordered_json message) mutable {
          nlohmann::ordered_json data = {{"index", (*index)++}, {"message", std::move(message)}};
          executor.post([alive, self, label, channel, data = std::move(data)] {
            if (auto on = alive.lock(); on && *on) self->deliver(label, channel, data);
          });
        };
    return off_main<R>([download = options.updater.download, update = *update,
                        progress] { return download(update, progress); },
                       [reply = std::move(reply)](Impl& impl, R bytes) mutable {
                         if (!bytes) return reply(std::unexpected(bytes.error()));
                         const std::uint64_t id = impl.next_rid++;
                         impl.resources.emplace(id, std::move(*bytes));
                         reply(json(id));
                       });
  }
  if (name == "install") {
    if (!options.updater.install) return unavailable();
    auto update_rid = unsigned_arg(args, name, "updateRid");
    if (!update_rid) return reply(std::unexpected(update_rid.error()));
    auto bytes_rid = unsigned_arg(args, name, "bytesRid");
    if (!bytes_rid) return reply(std::unexpected(bytes_rid.error()));
    const PendingUpdate* update = resource<PendingUpdate>(*update_rid);
    const DownloadedPackage* bytes = resource<DownloadedPackage>(*bytes_rid);
    if (!update || !bytes) return reply(std::unexpected(std::string("resource not found")));
    using R = std::expected<void, std::string>;
    return off_main<R>(
        [install = options.updater.install, update = *update, bytes = *bytes] {
          return install(update, bytes);
        },
        [reply = std::move(reply)](Impl&, R done) mutable {
          reply(done ? Answer(json(nullptr)) : Answer(std::unexpected(done.error())));
        });
  }
  reply(std::unexpected("Command " + command + " not found"));
}

}  // namespace lumenwick::shell::gtk
