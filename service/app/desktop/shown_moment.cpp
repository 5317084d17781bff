#include "shown_moment.h"

namespace app {

#ifdef TAVREL_HAVE_XCB
// shown_moment_xcb.cpp: null when the application does not run on X.
std::unique_ptr<ShownMoment> makeXServerShownMoment();
#endif

void ShownMomentNow::measure(QWindow&, Done done) {
    done(std::nullopt);
}

std::unique_ptr<ShownMoment> ShownMoment::forThisDisplay() {
#ifdef TAVREL_HAVE_XCB
    if (auto onX = makeXServerShownMoment())
        return onX;
#endif
    return std::make_unique<ShownMomentNow>();
}

} // namespace app
