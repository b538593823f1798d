#include "platform/startup.h"

namespace docrt::startup {

void probePlatform() {}

} // namespace docrt::startup
