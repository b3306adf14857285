// The program's look and language: Fusion with a light palette, the window font, Qt's own texts
// in German, and the overlay labels.
#pragma once

class QApplication;
class QLabel;
class QProgressBar;

namespace kv {

/// Application title "Kalvisto", Fusion style, a light palette and the window font. Returns
/// false when the style cannot be had; the default look then stays.
bool ApplyVisualStyle(QApplication& App);

/// Qt's own texts (standard dialogs, context menus of edit fields) in German, the program's
/// language, from Qt's translations installed with the system. False when they are missing; the
/// English texts stay then.
bool InstallQtTranslations(QApplication& App);

/// Lays Label over Bar as a transparent overlay, not sized by its text, that covers the bar's
/// client area with its text centred.
void PlaceOverlay(QLabel* Label, QProgressBar* Bar);

}  // namespace kv
