#include "selfupdate/self_update.h"

namespace gleaner::selfupdate {

// The update service client is not part of this build yet: nothing is ever installed.
Result<bool> selfUpdate(std::string_view, std::string_view, std::string_view, const InvokedCommand&,
                        const std::vector<std::string>&) {
  return false;
}

}  // namespace gleaner::selfupdate
