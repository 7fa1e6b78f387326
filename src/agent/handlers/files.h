#pragma once
// The file browser's endpoints over the FileSystem service, which keeps
// every path inside the served root.

#include "handlers/context.h"

namespace bc::agent::handlers::files {

Reply list(const Context& context, const Request& request);
Reply properties(const Context& context, const Request& request);
// The file's content streamed as the body, not JSON.
Reply download(const Context& context, const Request& request);
Reply make_folder(const Context& context, const Request& request);
Reply write(const Context& context, const Request& request);
Reply rename(const Context& context, const Request& request);
Reply remove(const Context& context, const Request& request);

}  // namespace bc::agent::handlers::files
