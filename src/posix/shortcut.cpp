#include "settings/shortcut.h"

namespace kestrune {

// Desktop shortcuts are a Windows matter; the native build has none.
void initShortcut(std::string) {}

}  // namespace kestrune
