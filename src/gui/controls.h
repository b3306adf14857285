// Small factories for the window's standard controls, each named with its component name.
#pragma once

#include <QSlider>
#include <QString>

class QComboBox;
class QFont;
class QLabel;
class QProgressBar;
class QWidget;

namespace kv {

/// Sets the component name as objectName and returns the widget.
template <class T>
T* Named(T* Widget, const char* Name) {
    Widget->setObjectName(QString::fromLatin1(Name));
    return Widget;
}

/// A label sized by its text at X, Y.
QLabel* AddLabel(QWidget* Parent, const char* Name, const QString& Text, int X, int Y);
/// Widget's font, bold, with the given character height in pixels.
QFont BoldFont(const QWidget* Widget, int PixelHeight);
/// A track bar 0..Max at Position with tick marks, showing its position in a tip while dragged.
QSlider* MakeTrackBar(QWidget* Parent, const char* Name, Qt::Orientation Orientation, int Max,
                      int Position, int TickInterval, QSlider::TickPosition Ticks);
/// The resize filter list, at "keine Änderung".
QComboBox* MakeFilterBox(QWidget* Parent, const char* Name);
/// A vertical bar 0..100 without text.
QProgressBar* MakeVerticalBar(QWidget* Parent, const char* Name, int Position);

}  // namespace kv
