/*
 * A line edit with an arrow button that opens a popup slider running from 0 to 10000. Moving the
 * slider writes its value into the edit, and every text change, typed or slid, is forwarded
 * through Changed. The text is the value; the slider only mirrors it while open.
 */
#include "slider_edit.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSlider>
#include <QToolButton>

namespace kv {

TSliderEdit::TSliderEdit(QWidget* Parent) : QWidget(Parent) {
    fEdit = new QLineEdit(this);
    fButton = new QToolButton(this);
    fButton->setArrowType(Qt::DownArrow);
    fButton->setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(fEdit, 1);
    layout->addWidget(fButton);

    // A Qt::Popup frame closes when the user clicks elsewhere. As a child of this widget, it is
    // deleted with it.
    fPopup = new QFrame(this, Qt::Popup);
    fPopup->setFrameShape(QFrame::Box);
    fSlider = new QSlider(Qt::Horizontal, fPopup);
    // Minimum and Maximum report this fixed range.
    fSlider->setRange(0, 10000);
    fSlider->setSingleStep(1);
    fSlider->setPageStep(100);
    auto* popupLayout = new QHBoxLayout(fPopup);
    popupLayout->setContentsMargins(4, 4, 4, 4);
    popupLayout->addWidget(fSlider);

    connect(fEdit, &QLineEdit::textChanged, this, &TSliderEdit::Changed);
    connect(fButton, &QToolButton::clicked, this, &TSliderEdit::ShowSlider);
    connect(fSlider, &QSlider::valueChanged, this, [this](int value) {
        // Only the user's moves write the text; placing the slider on opening does not.
        if (fPopup->isVisible()) SetText(QString::number(value));
    });

    fEdit->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(fEdit, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        // Without fMenu, a right click shows no menu at all, not even the line edit's standard
        // one.
        if (fMenu != nullptr) fMenu->popup(fEdit->mapToGlobal(pos));
    });
}

QString TSliderEdit::Text() const { return fEdit->text(); }

void TSliderEdit::SetText(const QString& Value) { fEdit->setText(Value); }

int TSliderEdit::Minimum() const { return fSlider->minimum(); }

int TSliderEdit::Maximum() const { return fSlider->maximum(); }

void TSliderEdit::ShowSlider() {
    bool ok = false;
    // Text that is not a whole number, such as "abc" or an empty field, places the slider at 0.
    // QSlider clamps larger numbers, so 20000 shows at 10000 without changing the text.
    const int value = fEdit->text().trimmed().toInt(&ok);
    {
        const QSignalBlocker block(fSlider);
        fSlider->setValue(ok ? value : 0);
    }
    // The popup is at least 200 pixels wide and opens just below the widget's left edge.
    fPopup->resize(std::max(width(), 200), fPopup->sizeHint().height());
    fPopup->move(mapToGlobal(QPoint(0, height())));
    fPopup->show();
    fSlider->setFocus();
}

}  // namespace kv
