#pragma once

// windows.h for the window's files. It defines the line-error bits as macros,
// which CommX declares as constants of its own with the same values: the macros
// are taken back so that both can be seen together.
#include <windows.h>

#undef CE_OVERRUN
#undef CE_RXPARITY
#undef CE_FRAME
#undef CE_BREAK
