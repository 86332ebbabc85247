#pragma once

#include <QString>

// The work folder "korvana_tmp", where the pages' images, image archives and the documents of a
// cancelled save dialog are kept. It is this user's alone: in the session's runtime folder
// ($XDG_RUNTIME_DIR) when that is a private folder of this user, otherwise in the user's cache
// folder; made 0700 and checked before every use, so that a folder made or opened by another
// account is never written into.
class WorkFolder {
  public:
    // Where the work folder is (not created here).
    static QString path();
    // Makes the work folder when it is missing and checks it; its path on success. Empty, with
    // a warning in the log saying why, when it cannot be used.
    static QString prepare();
};
