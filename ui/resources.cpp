#include "ui/resources.h"

#include <QtGlobal>

static void initKelvoResources() { Q_INIT_RESOURCE(kelvo); }

namespace kelvo::ui {

void loadResources() {
    // The pictures are compiled into this static library; its resources must be
    // registered by name before first use.
    static const bool loaded = [] {
        initKelvoResources();
        return true;
    }();
    (void)loaded;
}

}  // namespace kelvo::ui
