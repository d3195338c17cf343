#include "up_down.h"

#include <QLineEdit>
#include <QToolButton>

namespace ui {

UpDown::UpDown(QLineEdit* buddy, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), mBuddy(buddy), mMinimum(minimum), mMaximum(maximum), mValue(minimum) {
    bool ok = false;
    int start = buddy->text().trimmed().toInt(&ok);
    if (ok) mValue = std::clamp(start, mMinimum, mMaximum);
    mUp = new QToolButton(this);
    mUp->setArrowType(Qt::UpArrow);
    mUp->setAutoRepeat(true);
    mUp->setFocusPolicy(Qt::NoFocus);
    mDown = new QToolButton(this);
    mDown->setArrowType(Qt::DownArrow);
    mDown->setAutoRepeat(true);
    mDown->setFocusPolicy(Qt::NoFocus);
    connect(mUp, &QToolButton::clicked, this, &UpDown::stepUp);
    connect(mDown, &QToolButton::clicked, this, &UpDown::stepDown);
}

void UpDown::resizeEvent(QResizeEvent*) {
    const int half = height() / 2;
    mUp->setGeometry(0, 0, width(), half);
    mDown->setGeometry(0, half, width(), height() - half);
}

void UpDown::step(int direction) {
    bool ok = false;
    qlonglong typed = mBuddy->text().trimmed().toLongLong(&ok);
    qlonglong value = ok ? typed : mValue;
    value = std::clamp<qlonglong>(value + direction, mMinimum, mMaximum);
    mValue = static_cast<int>(value);
    mBuddy->setText(QString::number(mValue));
}

}  // namespace ui
