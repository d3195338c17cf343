#pragma once

namespace ui {

/// Registers the windows' pictures (splash photograph, icon); safe to call again.
void loadResources();

}  // namespace ui
