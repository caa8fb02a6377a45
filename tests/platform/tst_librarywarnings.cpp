// Qt's warnings kept for the caller while a scope lives on its thread, and
// everything else passed on to the handler that was there before.
#include "platform/librarywarnings.h"

#include <QMutex>
#include <QTest>
#include <QThread>

namespace {

// Guards passed, because Qt calls a message handler on the thread that logs, and the test logs
// from two.
QMutex passedLock;
QStringList passed;
QtMessageHandler testLog = nullptr;

void recorder(QtMsgType type, const QMessageLogContext &context, const QString &text) {
    {
        QMutexLocker locker(&passedLock);
        passed.append(text);
    }
    // Warnings are recorded but kept out of the test log; other types go on to it. The lock is
    // already released here, so the log handler runs without it.
    if (type != QtWarningMsg && testLog)
        testLog(type, context, text);
}

QStringList takePassed() {
    QMutexLocker locker(&passedLock);
    return std::exchange(passed, {});
}

} // namespace

class TestLibraryWarnings : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { testLog = qInstallMessageHandler(recorder); }
    void keptOnlyInTheScopeOnItsThread();
};

void TestLibraryWarnings::keptOnlyInTheScopeOnItsThread() {
    takePassed();
    {
        const LibraryWarnings outer;
        qWarning("server closed the connection unexpectedly");
        QThread *other = QThread::create([] { qWarning("another thread's"); });
        other->start();
        // Waiting makes the other thread's warning arrive before the later messages, which fixes
        // the order compared at the end.
        QVERIFY(other->wait(10000));
        delete other;
        {
            const LibraryWarnings inner;
            qWarning("inner");
            // The inner scope takes the warning for itself: "inner" is missing from the outer list
            // below.
            QCOMPARE(inner.taken(), QStringList{"inner"});
        }
        qInfo("information");
        qWarning("outer again");
        QCOMPARE(outer.taken(),
                 (QStringList{"server closed the connection unexpectedly", "outer again"}));
    }
    qWarning("after the scope");
    QCOMPARE(takePassed(), (QStringList{"another thread's", "information", "after the scope"}));
}

QTEST_GUILESS_MAIN(TestLibraryWarnings)
#include "tst_librarywarnings.moc"
