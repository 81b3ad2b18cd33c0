#pragma once
// The files of libs/lumenwick-linux/data, compiled in: the KWin script and the parts of the GNOME
// Shell extension.
//
// Threads: any thread.

#include <string_view>

namespace lumenwick::linux_impl {

// The file's contents by its path below data/ ("kwin/foreground.js"); empty for an unknown name.
std::string_view embedded_data_file(std::string_view name);

}  // namespace lumenwick::linux_impl
