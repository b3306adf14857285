// TSliderEdit: a numeric edit field with a pop-up slider.
#pragma once

#include <QWidget>

class QLineEdit;
class QMenu;
class QSlider;
class QToolButton;
class QFrame;

namespace kv {

/// An edit field whose text may hold anything the user types, with a button that pops up a
/// slider from Minimum() to Maximum() (0..10000, step 1). Moving the slider writes its position
/// as the text. Changed() is emitted on every change of the text, by typing, by the slider or by
/// SetText. A right click shows the context menu set with SetContextMenu. GUI thread only.
class TSliderEdit : public QWidget {
    Q_OBJECT
  public:
    explicit TSliderEdit(QWidget* Parent = nullptr);

    QString Text() const;
    void SetText(const QString& Value);
    int Minimum() const;
    int Maximum() const;
    /// The menu shown on a right click (unowned; nullptr shows none).
    void SetContextMenu(QMenu* Menu) { fMenu = Menu; }
    QLineEdit* Edit() const { return fEdit; }
    QSlider* Slider() const { return fSlider; }
    /// Shows the slider under the field, placed at the number in the text (0 when it is none).
    void ShowSlider();

  signals:
    void Changed();

  private:
    QLineEdit* fEdit;
    QToolButton* fButton;
    QFrame* fPopup;
    QSlider* fSlider;
    QMenu* fMenu = nullptr;
};

}  // namespace kv
