#pragma once

#include <QCoreApplication>
#include <QDoubleSpinBox>
#include <QMouseEvent>
#include <QTest>

namespace qv::test {

// A left-button drag in widget pixels, with one move on the way.
inline void drag(QWidget* widget, QPointF from, QPointF to) {
    QTest::mousePress(widget, Qt::LeftButton, {}, from.toPoint());
    for (QPointF p : {(from + to) / 2, to}) {
        QMouseEvent move(QEvent::MouseMove, p, Qt::NoButton, Qt::LeftButton, {});
        QCoreApplication::sendEvent(widget, &move);
    }
    QTest::mouseRelease(widget, Qt::LeftButton, {}, to.toPoint());
}

// Types a value into a number box over its text, finishing the edit with Enter when asked; otherwise
// the edit finishes when the focus moves on (to OK, say).
inline void type_into(QDoubleSpinBox* box, const QString& text, bool enter = false) {
    box->setFocus();
    box->selectAll();
    QTest::keyClicks(box, text);
    if (enter)
        QTest::keyClick(box, Qt::Key_Return);
}

} // namespace qv::test
