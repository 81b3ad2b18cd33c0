#pragma once
// The tables the test build embeds from the fixture folders (and the front end's, when built).

#include "lumenwick/shell/embedded_files.h"
#ifdef LUMENWICK_FRONT_END_DIR
#include "lumenwick/shell/front_end.h"
#endif

namespace lumenwick::shell::assets::fixture {

const EmbeddedFileTable& site_files();

}  // namespace lumenwick::shell::assets::fixture
