/*
 * Builds a spin control out of two arrow tool buttons bound to a line edit. Clicks, auto-repeat
 * and the Up and Down keys all call step(). step() reads the number now in the buddy, adds or
 * subtracts one, clamps it to the limits and writes it back. mValue keeps the last value set and
 * stands in when the text is no number. The buttons take no focus, so the widget itself does, and
 * a FocusMark laid over the buttons shows it.
 */
#include "ui/up_down.h"

#include <QKeyEvent>
#include <QLineEdit>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFocusRect>
#include <QToolButton>

namespace kelvo::ui {

namespace {

/// The buttons cover the whole pair, so its focus is shown by a frame laid over them.
class FocusMark : public QWidget {
public:
    explicit FocusMark(QWidget* parent) : QWidget(parent) {
        // Mouse events pass through to the buttons beneath.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        hide();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QStyleOptionFocusRect option;
        // initFrom takes the palette and state of the UpDown, not of this overlay.
        option.initFrom(parentWidget());
        option.rect = rect();
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
};

}  // namespace

UpDown::UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), mBuddy(buddy), mMinimum(minimum), mMaximum(maximum), mValue(minimum) {
    bool ok = false;
    int start = buddy->text().trimmed().toInt(&ok);
    // A numeric start text is clamped; otherwise mValue stays at the minimum. The box's text is
    // left as it is.
    if (ok) mValue = std::clamp(start, mMinimum, mMaximum);
    mUp = new QToolButton(this);
    mUp->setArrowType(Qt::UpArrow);
    mUp->setAutoRepeat(true);
    mUp->setFocusPolicy(Qt::NoFocus);
    mDown = new QToolButton(this);
    mDown->setArrowType(Qt::DownArrow);
    mDown->setAutoRepeat(true);
    mDown->setFocusPolicy(Qt::NoFocus);
    setFocusPolicy(Qt::StrongFocus);
    mFocusMark = new FocusMark(this);
    connect(mUp, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(mDown, &QToolButton::clicked, this, &UpDown::stepDown);
}

void UpDown::resizeEvent(QResizeEvent*) {
    // An odd height gives the extra pixel to the down button, e.g. 21 splits into 10 and 11.
    const int half = height() / 2;
    mUp->setGeometry(0, 0, width(), half);
    mDown->setGeometry(0, half, width(), height() - half);
    mFocusMark->setGeometry(rect());
    // Keeps the mark above both buttons.
    mFocusMark->raise();
}

void UpDown::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Up: stepUp(); break;
        case Qt::Key_Down: stepDown(); break;
        // Other keys go to QWidget and skip the accept below.
        default: QWidget::keyPressEvent(event); return;
    }
    event->accept();
}

void UpDown::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    mFocusMark->show();
}

void UpDown::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    mFocusMark->hide();
}

void UpDown::step(int direction) {
    bool ok = false;
    // Read as 64-bit so a number beyond int range still parses and clamps, e.g. "99999999999" with
    // limits 0 to 100 gives 100.
    qlonglong typed = mBuddy->text().trimmed().toLongLong(&ok);
    qlonglong value = ok ? typed : mValue;
    value = std::clamp<qlonglong>(value + direction, mMinimum, mMaximum);
    mValue = static_cast<int>(value);
    mBuddy->setText(QString::number(mValue));
}

}  // namespace kelvo::ui
