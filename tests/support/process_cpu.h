#pragma once

// CPU time this process has used so far, user and system, in seconds.

namespace tolvane::test {

double ProcessCpuSeconds();

}  // namespace tolvane::test
