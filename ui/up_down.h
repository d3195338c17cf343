#pragma once

#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kelvo::ui {

/// A pair of arrow buttons bound to a text box: each click raises or lowers the whole
/// number in the box by one, within the limits. A value typed into the box is not
/// limited; a text that is no whole number starts from the last value set. The pair takes
/// the keyboard focus in its turn, and the Up and Down keys step it then.
class UpDown : public QWidget {
    Q_OBJECT
public:
    UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent = nullptr);

    int minimum() const { return mMinimum; }
    int maximum() const { return mMaximum; }
    QToolButton* upButton() const { return mUp; }
    QToolButton* downButton() const { return mDown; }

public slots:
    void stepUp() { step(+1); }
    void stepDown() { step(-1); }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void step(int direction);

    QLineEdit* mBuddy;
    int mMinimum;
    int mMaximum;
    int mValue;
    QToolButton* mUp;
    QToolButton* mDown;
    QWidget* mFocusMark;
};

}  // namespace kelvo::ui
