#pragma once

// The process-wide settings of the program, shared by its entry routine and
// the tests that show the program's own window, so both start alike.

namespace tavlo {

/// Before any thread and before the application object: local date-times
/// read the zone once, update requests are delivered without Qt's wait, file
/// dialogs are the desktop's own (chooseDesktopDialogs()), the
/// scene graph draws with OpenGL (mpv's render API and the YouTube view's
/// web engine share its context), and the web engine is set up (with its
/// sandbox off when the program runs as root, where it cannot start).
void prepareProcess();

/// Right after the application object exists: the program's names, no quit
/// when the last window closes (closing is the root component's), the C
/// number format for libmpv, and Qt's own texts in Japanese.
void configureApplication();

} // namespace tavlo
