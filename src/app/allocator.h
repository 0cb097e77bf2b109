// How the program's heap treats memory it no longer uses.
#pragma once

namespace sh {

// Keeps freed heap memory in the process for the next allocation instead of handing it back to the system
// at once. A large library makes replies and copies of megabytes on every start and focus of the page;
// fetching that memory afresh from the system each time costs more than building the reply itself.
void keep_freed_memory_for_reuse();

}  // namespace sh
