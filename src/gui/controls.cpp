/*
 * Builds the window's standard controls, each with its component name set as objectName through
 * Named, ready for the caller to place. Track bars also get a tool tip that follows the handle
 * while it is dragged.
 */
#include "controls.h"

#include <QComboBox>
#include <QLabel>
#include <QProgressBar>
#include <QToolTip>

#include "app/file_ops.h"
#include "app/number_text.h"
#include "app/output_naming.h"
#include "app/recipe.h"

namespace kv {

// adjustSize runs after the text is set, so the label takes the size of that text at the given
// position.
QLabel* AddLabel(QWidget* Parent, const char* Name, const QString& Text, int X, int Y) {
    auto* label = Named(new QLabel(Text, Parent), Name);
    label->move(X, Y);
    label->adjustSize();
    return label;
}

QFont BoldFont(const QWidget* Widget, int PixelHeight) {
    QFont font = Widget->font();
    font.setBold(true);
    font.setPixelSize(PixelHeight);
    return font;
}

namespace {

/// Shows the slider's position in a tool tip under its handle while it is dragged.
void AttachPositionTip(QSlider* Slider) {
    // The tip sits at the handle's share of the slider's length. On a horizontal slider 200 wide
    // with range 0..100, value 25 gives x = 200 * 25 / 100 = 50 at the bottom edge. std::max(1, …)
    // keeps a zero-length range from dividing by zero.
    QObject::connect(Slider, &QSlider::sliderMoved, Slider, [Slider](int value) {
        const QPoint below =
            Slider->orientation() == Qt::Horizontal
                ? QPoint(Slider->width() * (value - Slider->minimum()) /
                             std::max(1, Slider->maximum() - Slider->minimum()),
                         Slider->height())
                : QPoint(Slider->width(), Slider->height() * (value - Slider->minimum()) /
                                              std::max(1, Slider->maximum() - Slider->minimum()));
        QToolTip::showText(Slider->mapToGlobal(below), QString::number(value), Slider);
    });
}

}  // namespace

QSlider* MakeTrackBar(QWidget* Parent, const char* Name, Qt::Orientation Orientation, int Max,
                      int Position, int TickInterval, QSlider::TickPosition Ticks) {
    auto* bar = Named(new QSlider(Orientation, Parent), Name);
    // The range always starts at 0, and QSlider clamps a Position that lies outside 0..Max.
    bar->setRange(0, Max);
    bar->setValue(Position);
    bar->setSingleStep(1);
    bar->setTickInterval(TickInterval);
    bar->setTickPosition(Ticks);
    AttachPositionTip(bar);
    return bar;
}

// Items follow the order of FilterList, so an item's index is its position in that list. Index 0
// is selected.
QComboBox* MakeFilterBox(QWidget* Parent, const char* Name) {
    auto* box = Named(new QComboBox(Parent), Name);
    for (const TFilterChoice& choice : FilterList())
        box->addItem(QString::fromUtf8(choice.Caption));
    box->setCurrentIndex(0);
    return box;
}

QProgressBar* MakeVerticalBar(QWidget* Parent, const char* Name, int Position) {
    auto* bar = Named(new QProgressBar(Parent), Name);
    bar->setOrientation(Qt::Vertical);
    bar->setRange(0, 100);
    bar->setValue(Position);
    bar->setTextVisible(false);
    return bar;
}

/// The user's number format: decimal point and group separator of the system locale.

}  // namespace kv
