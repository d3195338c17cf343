#pragma once

namespace kelvo::ui {

/// Registers the windows' pictures (splash photograph, icon); safe to call again.
void loadResources();

}  // namespace kelvo::ui
