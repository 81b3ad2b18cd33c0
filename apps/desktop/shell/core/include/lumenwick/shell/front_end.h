#pragma once
// The built front end (the pages, their modules and style sheets), embedded at build time from
// the dist folder by the target lumenwick_shell_front_end.

#include "lumenwick/shell/embedded_files.h"

namespace lumenwick::shell::assets {

const EmbeddedFileTable& front_end_files();

}  // namespace lumenwick::shell::assets
