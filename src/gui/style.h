// The program's look: Fusion with a light palette, the window font, and the overlay labels.
#pragma once

class QApplication;
class QLabel;
class QProgressBar;

namespace kv {

/// Application title "Kalvisto", Fusion style, a light palette and the window font. Returns
/// false when the style cannot be had; the default look then stays.
bool ApplyVisualStyle(QApplication& App);

/// Lays Label over Bar as a transparent overlay, not sized by its text, that covers the bar's
/// client area with its text centred.
void PlaceOverlay(QLabel* Label, QProgressBar* Bar);

}  // namespace kv
