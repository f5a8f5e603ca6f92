#include "config/configuration.h"
#include "config/updateinidata.h"
#include "engine/maintaskspecification.h"
#include "engine/updateengine.h"
#include "net/downloadtaskspecification.h"
#include "net/mirrors.h"
#include "support/appsandbox.h"
#include "support/engineappfolder.h"
#include "support/spytexts.h"
#include "support/treesnapshot.h"
#include "support/updatefixture.h"

#include <QDir>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QPointer>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

namespace {

const QString FinishedText = QStringLiteral("Update successfully finished");
const QString UserAbortText = QStringLiteral("User aborted update");
const QString RemoveText = QStringLiteral("Remove temporary files...");
const QString RemovedText = QStringLiteral("Temporary files removed.");
const QString PreviousText = QStringLiteral("Previous update session for v. %1 found");

// Every emission of the engine's eight signals as one line, in the order emitted.
class EngineLog : public QObject
{
public:
    explicit EngineLog(UpdateEngine& engine)
    {
        connect(&engine, &UpdateEngine::fatalError, this,
                [this](const QString& text) { lines << QStringLiteral("fatalError ") + text; });
        connect(&engine, &UpdateEngine::error, this,
                [this](const QString& text) { lines << QStringLiteral("error ") + text; });
        connect(&engine, &UpdateEngine::updateProgress, this,
                [this](qreal fraction) { progress << fraction; });
        connect(&engine, &UpdateEngine::downloadProgress, this,
                [this](quint64 done, quint64 total, quint64 speed, bool downloading) {
                    lines << QStringLiteral("downloadProgress %1 %2 %3 %4")
                                 .arg(done)
                                 .arg(total)
                                 .arg(speed)
                                 .arg(downloading);
                    if (downloading)
                        downloadingTotals << total;
                });
        connect(&engine, &UpdateEngine::message, this,
                [this](const QString& text) { lines << QStringLiteral("message ") + text; });
        connect(&engine, &UpdateEngine::updateFinished, this,
                [this] { lines << QStringLiteral("updateFinished"); });
        connect(&engine, &UpdateEngine::updateCanceled, this,
                [this] { lines << QStringLiteral("updateCanceled"); });
        connect(&engine, &UpdateEngine::bannerFound, this,
                [this] { lines << QStringLiteral("bannerFound"); });
    }

    bool ended() const
    {
        return lines.contains(QStringLiteral("updateFinished")) ||
               lines.contains(QStringLiteral("updateCanceled"));
    }
    bool has(const QString& message) const
    {
        return lines.contains(QStringLiteral("message ") + message);
    }

    QStringList lines;
    QList<qreal> progress;
    QList<quint64> downloadingTotals;
};

QString recordedDir()
{
    QString dir;
    return UpdateIniData::get(nullptr, nullptr, &dir) ? dir : QString();
}

// An engine on fixture's mirrors, with the application folder's settings in place.
struct EngineRun
{
    explicit EngineRun(UpdateFixture& fixture)
        : config(fixture.run.config)
        , engine(config, nullptr)
        , log(engine)
    {
    }

    bool runToEnd()
    {
        if (!engine.initialize())
            return false;
        engine.startUpdate();
        return QTest::qWaitFor([this] { return log.ended(); }, 40000);
    }

    Configuration& config;
    UpdateEngine engine;
    EngineLog log;
};

} // namespace

class tst_UpdateEngine : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void proxyFromUpdateIni_data();
    void proxyFromUpdateIni();
    void initializeRefusesToStart_data();
    void initializeRefusesToStart();
    void finishedRunPassesThroughTheStatesInOrder();
    void failedRunKeepsTheSessionWithoutAbortLine();
    void cancelledRunResumesInTheKeptFolder();
    void runEndingInsideTheTickIsReportedLast();
    void cancelHoldsOnlyUntilTheInstallationEnds_data();
    void cancelHoldsOnlyUntilTheInstallationEnds();
    void cancelDuringTheProductIniCheckEndsTheRun_data();
    void cancelDuringTheProductIniCheckEndsTheRun();
    void sessionOfAnotherVersionIsRemoved();
    void recordOfAFolderNotOursIsLeftAlone_data();
    void recordOfAFolderNotOursIsLeftAlone();
    void recordWithoutFolderCountsAsNone();
    void cleanupLeavesSymbolicLinks();
    void removeOldFilesRemovesOnlyMovedAsideOwnFiles();
    void cancelAndTickOutsideARunDoNothing();
    void engineDestroyedWhileRunning_data();
    void engineDestroyedWhileRunning();
    void engineDestroyedDuringInstallationUndoesIt();
};

void tst_UpdateEngine::initTestCase()
{
    qRegisterMetaType<TaskSpecification*>();
}

void tst_UpdateEngine::proxyFromUpdateIni_data()
{
    QTest::addColumn<QString>("proxy");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");

    QTest::newRow("none") << QString() << int(QNetworkProxy::NoProxy) << QString() << 0;
    QTest::newRow("host and port")
        << QStringLiteral("http://proxy.invalid:8080") << int(QNetworkProxy::HttpProxy)
        << QStringLiteral("proxy.invalid") << 8080;
    QTest::newRow("no port") << QStringLiteral("http://proxy.invalid")
                             << int(QNetworkProxy::HttpProxy) << QStringLiteral("proxy.invalid")
                             << 3128;
    QTest::newRow("user ignored") << QStringLiteral("http://me:secret@proxy.invalid:81")
                                  << int(QNetworkProxy::HttpProxy)
                                  << QStringLiteral("proxy.invalid") << 81;
    QTest::newRow("not a url") << QStringLiteral("http://[bad") << -1 << QString() << 0;
    QTest::newRow("no host") << QStringLiteral("proxy.invalid:8080") << -1 << QString() << 0;
}

void tst_UpdateEngine::proxyFromUpdateIni()
{
    QFETCH(QString, proxy);
    QFETCH(int, type);
    QFETCH(QString, host);
    QFETCH(int, port);

    EngineAppFolder folder;
    QVERIFY(folder.writeUpdateIni("[update]\nproxy=\"" + proxy.toUtf8() + "\"\nstreams=3\n"));
    Configuration config;
    UpdateEngine engine(config, nullptr);
    QSignalSpy fatal(&engine, &UpdateEngine::fatalError);
    QCOMPARE(config.proxy, proxy);
    QCOMPARE(config.downloadConcurrency, 3);
    QCOMPARE(engine.state, EngineState(EngineIdle));

    if (type < 0) {
        // Reported from the event loop, once the window has connected.
        QCOMPARE(fatal.count(), 0);
        QTRY_COMPARE(fatal.count(), 1);
        QCOMPARE(fatal.at(0).at(0).toString(),
                 QStringLiteral("'%1' is an invalid proxy specification").arg(proxy));
        QCOMPARE(engine.manager->proxy().type(), QNetworkProxy().type());
        QCOMPARE(engine.manager->proxy().hostName(), QString());
        return;
    }
    const QNetworkProxy set = engine.manager->proxy();
    QCOMPARE(int(set.type()), type);
    QCOMPARE(set.hostName(), host);
    if (type == QNetworkProxy::HttpProxy) {
        QCOMPARE(int(set.port()), port);
        QVERIFY(set.user().isEmpty());
        QVERIFY(set.password().isEmpty());
    }
    QTest::qWait(20);
    QCOMPARE(fatal.count(), 0);
}

void tst_UpdateEngine::initializeRefusesToStart_data()
{
    QTest::addColumn<bool>("mirrorsIni");
    QTest::addColumn<int>("channel");
    QTest::addColumn<QString>("fatalText");

    QTest::newRow("mirrors.ini missing")
        << false << int(UpdateChannelStable)
        << QStringLiteral("mirrors.ini is missing, cannot proceed.");
    QTest::newRow("alpha needs mirrors.ini too")
        << false << int(UpdateChannelAlpha)
        << QStringLiteral("mirrors.ini is missing, cannot proceed.");
    QTest::newRow("alpha without address")
        << true << int(UpdateChannelAlpha)
        << QStringLiteral("Alpha parameter in channel section in update ini file not found");
}

void tst_UpdateEngine::initializeRefusesToStart()
{
    QFETCH(bool, mirrorsIni);
    QFETCH(int, channel);
    QFETCH(QString, fatalText);

    EngineAppFolder folder;
    QVERIFY(folder.isValid());
    if (mirrorsIni)
        QVERIFY(writeFile(Configuration::getAppRootPath(), QStringLiteral("mirrors.ini"),
                          "[mirrors]\nsize=0\n"));
    Configuration config;
    config.clientType = Configuration::getUpdateType();
    config.clientVersion = 5;
    config.updateChannel = UpdateChannel(channel);
    UpdateEngine engine(config, nullptr);
    EngineLog log(engine);

    QVERIFY(!engine.initialize());
    QCOMPARE(log.lines.last(), QStringLiteral("fatalError ") + fatalText);
    QCOMPARE(engine.state, EngineState(EngineIdle));
    QVERIFY(!engine.busy());
    QVERIFY(!log.ended());
    if (!mirrorsIni) {
        // Refused before any folder or record was made.
        QVERIFY(QDir(folder.tempRoot()).isEmpty());
        QVERIFY(recordedDir().isEmpty());
        QCOMPARE(engine.mirrors, nullptr);
    }
}

void tst_UpdateEngine::finishedRunPassesThroughTheStatesInOrder()
{
    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    fixture.offer(QStringLiteral("bin/client"), "new client");
    fixture.offerGzip(QStringLiteral("data.pak"), QByteArray(20000, 'd'));
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    EngineRun run(fixture);
    UpdateEngine& engine = run.engine;

    QVERIFY(engine.initialize());
    QCOMPARE(engine.state, EngineState(EngineInitialized));
    QVERIFY(engine.busy());
    QVERIFY(engine.mirrors);
    QCOMPARE(engine.mirrors->mirrorList.size(), 1);
    const QString tempDir = run.config.tempDir;
    QVERIFY(tempDir.startsWith(folder.tempRoot() + QStringLiteral("/vendrel_temp_")));
    QCOMPARE(recordedDir(), tempDir);
    // No earlier session: nothing said about one.
    QVERIFY(run.log.lines.isEmpty());

    QVERIFY(engine.startUpdate());
    QCOMPARE(engine.state, EngineState(EngineRunning));
    QVERIFY(engine.busy());
    QVERIFY(engine.task);
    QCOMPARE(engine.task->parent(), &engine);
    QVERIFY(engine.timer->isActive());
    QCOMPARE(engine.timer->interval(), 1000);
    QTRY_VERIFY_WITH_TIMEOUT(run.log.ended(), 30000);

    QCOMPARE(engine.state, EngineState(EngineFinished));
    QVERIFY(!engine.busy());
    QCOMPARE(engine.task, nullptr);
    QVERIFY(!engine.timer->isActive());
    QCOMPARE(run.log.lines.first(), QStringLiteral("message Starting update process"));
    const QStringList tail = run.log.lines.mid(run.log.lines.size() - 5);
    QCOMPARE(tail,
             QStringList(
                 {QStringLiteral("message ") + RemoveText, QStringLiteral("message ") + RemovedText,
                  QStringLiteral("message ") + FinishedText,
                  QStringLiteral("downloadProgress 0 0 0 0"), QStringLiteral("updateFinished")}));
    QCOMPARE(run.log.progress.last(), 1.0);
    QCOMPARE(readFile(fixture.appFile(QStringLiteral("bin/client"))), QByteArray("new client"));
    QCOMPARE(readFile(fixture.appFile(QStringLiteral("data.pak"))), QByteArray(20000, 'd'));
    // The temporary folder and the record went with the run.
    QVERIFY(!QFileInfo::exists(tempDir));
    QVERIFY(recordedDir().isEmpty());
    QVERIFY(!readFile(folder.updateIniPath()).contains("[current]"));

    // A further tick reports nothing.
    const int lines = run.log.lines.size();
    QVERIFY(QMetaObject::invokeMethod(&engine, "onTimer"));
    QCOMPARE(run.log.lines.size(), lines);
}

void tst_UpdateEngine::failedRunKeepsTheSessionWithoutAbortLine()
{
    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    QVERIFY(fixture.install(QStringLiteral("a"), "old a"));
    fixture.offer(QStringLiteral("a"), "new a");
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    QVERIFY(
        QFile::remove(fixture.run.mirrorVersionDir(0) + QLatin1Char('/') + fixture.tree.iniName()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const TreeSnapshot before = TreeSnapshot::take(fixture.app.path());
    EngineRun run(fixture);

    QVERIFY(run.runToEnd());
    QCOMPARE(run.engine.state, EngineState(EngineCanceled));
    QCOMPARE(run.engine.task, nullptr);
    QVERIFY(!run.engine.timer->isActive());
    QVERIFY(!run.log.has(UserAbortText));
    QVERIFY(!run.log.has(FinishedText));
    QCOMPARE(run.log.lines.mid(run.log.lines.size() - 2),
             QStringList(
                 {QStringLiteral("downloadProgress 0 0 0 0"), QStringLiteral("updateCanceled")}));
    QVERIFY(QFileInfo(run.config.tempDir).isDir());
    QCOMPARE(recordedDir(), run.config.tempDir);
    QCOMPARE(TreeSnapshot::take(fixture.app.path()), before);

    run.engine.reset();
    QCOMPARE(run.engine.state, EngineState(EngineIdle));
}

void tst_UpdateEngine::cancelledRunResumesInTheKeptFolder()
{
    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    const QByteArray big(400 * 1024, 'b');
    fixture.offer(QStringLiteral("small"), "small file");
    fixture.offer(QStringLiteral("big"), big);
    QVERIFY2(fixture.start(1, 0, QStringLiteral("limit_rate 100k;")),
             qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const TreeSnapshot before = TreeSnapshot::take(fixture.app.path());
    EngineRun run(fixture);
    UpdateEngine& engine = run.engine;

    QVERIFY(engine.initialize());
    const QString tempDir = run.config.tempDir;
    QVERIFY(engine.startUpdate());
    QTRY_COMPARE_WITH_TIMEOUT(readFile(fixture.downloadFile(QStringLiteral("small"))),
                              QByteArray("small file"), 10000);
    QVERIFY(engine.task);
    QCOMPARE(engine.task->subTasks.at(2)->state, TaskState(TaskRunning));
    // The tick reports the running downloads against the size of the whole list.
    QTRY_VERIFY_WITH_TIMEOUT(!run.log.downloadingTotals.isEmpty(), 3000);
    // The product ini and its signature stay in the sums once downloaded.
    QCOMPARE(run.log.downloadingTotals.last(),
             quint64(big.size() + 10 + fixture.tree.iniText().size() + 128));
    engine.cancelUpdate();
    QTRY_VERIFY_WITH_TIMEOUT(run.log.ended(), 10000);

    QCOMPARE(engine.state, EngineState(EngineCanceled));
    QVERIFY(!engine.busy());
    QCOMPARE(run.log.lines.mid(run.log.lines.size() - 3),
             QStringList({QStringLiteral("message ") + UserAbortText,
                          QStringLiteral("downloadProgress 0 0 0 0"),
                          QStringLiteral("updateCanceled")}));
    QCOMPARE(TreeSnapshot::take(fixture.app.path()), before);
    QCOMPARE(recordedDir(), tempDir);
    QCOMPARE(readFile(fixture.downloadFile(QStringLiteral("small"))), QByteArray("small file"));

    // The window's "Restart": reset, then the same version again.
    engine.reset();
    QCOMPARE(engine.state, EngineState(EngineIdle));
    run.log.lines.clear();
    QVERIFY(engine.initialize());
    QCOMPARE(run.log.lines.first(), QStringLiteral("message ") + PreviousText.arg(1));
    QCOMPARE(run.config.tempDir, tempDir);
    QVERIFY(engine.startUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(run.log.ended(), 30000);

    QCOMPARE(engine.state, EngineState(EngineFinished));
    QCOMPARE(readFile(fixture.appFile(QStringLiteral("small"))), QByteArray("small file"));
    QCOMPARE(readFile(fixture.appFile(QStringLiteral("big"))), big);
    // What the cancelled run had downloaded and verified was not fetched again.
    QCOMPARE(fixture.run.requestCount(fixture.requestPath(QStringLiteral("small"))), 1);
    QCOMPARE(fixture.run.requestCount(fixture.iniRequestPath()), 1);
    QCOMPARE(fixture.run.requestCount(fixture.requestPath(QStringLiteral("big"))), 2);
    QVERIFY(!QFileInfo::exists(tempDir));
    QVERIFY(recordedDir().isEmpty());
}

void tst_UpdateEngine::runEndingInsideTheTickIsReportedLast()
{
    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    fixture.offer(QStringLiteral("big"), QByteArray(200 * 1024, 'b'));
    QVERIFY2(fixture.start(1, 0, QStringLiteral("limit_rate 10k;")),
             qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    EngineRun run(fixture);
    QVERIFY(run.engine.initialize());
    QVERIFY(run.engine.startUpdate());
    // The test gives the ticks, with no data in between.
    run.engine.timer->stop();
    const auto downloading = [&run] {
        const QList<DownloadTaskSpecification*> downloads =
            run.engine.task->subTasks.at(2)->findChildren<DownloadTaskSpecification*>();
        return !downloads.isEmpty() && downloads.first()->state == TaskRunning;
    };
    QTRY_VERIFY_WITH_TIMEOUT(downloading(), 10000);

    // Every attempt on the only mirror times out until none is left: the run fails in a tick.
    for (int tick = 0; tick < 100 && !run.log.ended(); ++tick)
        QVERIFY(QMetaObject::invokeMethod(&run.engine, "onTimer"));
    QVERIFY(run.log.ended());
    QCOMPARE(run.engine.state, EngineState(EngineCanceled));
    QCOMPARE(run.log.lines.mid(run.log.lines.size() - 2),
             QStringList(
                 {QStringLiteral("downloadProgress 0 0 0 0"), QStringLiteral("updateCanceled")}));
}

void tst_UpdateEngine::cancelHoldsOnlyUntilTheInstallationEnds_data()
{
    QTest::addColumn<qreal>("cancelAt");
    QTest::addColumn<bool>("finishes");

    // The cancel comes from the event loop, as a click does, once the progress reaches cancelAt.
    QTest::newRow("before the installation") << 0.55 << false;
    QTest::newRow("as the installation ends") << 0.95 << true;
    QTest::newRow("during the deletion") << 0.96 << true;
}

void tst_UpdateEngine::cancelHoldsOnlyUntilTheInstallationEnds()
{
    QFETCH(qreal, cancelAt);
    QFETCH(bool, finishes);

    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    QVERIFY(fixture.offerThreeReplacements());
    QVERIFY(fixture.install(QStringLiteral("obsolete"), "obsolete"));
    fixture.offerDelete(QStringLiteral("obsolete"));
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const TreeSnapshot before = TreeSnapshot::take(fixture.app.path());
    EngineRun run(fixture);
    bool asked = false;
    bool cancelledWhileRunning = false;
    QObject::connect(&run.engine, &UpdateEngine::updateProgress, &run.engine, [&](qreal done) {
        if (asked || done < cancelAt - 1e-9)
            return;
        asked = true;
        QTimer::singleShot(0, &run.engine, [&run, &cancelledWhileRunning] {
            cancelledWhileRunning = run.engine.state == EngineRunning;
            run.engine.cancelUpdate();
        });
    });

    QVERIFY(run.runToEnd());
    QVERIFY(cancelledWhileRunning);
    QCOMPARE(run.log.lines.last(),
             finishes ? QStringLiteral("updateFinished") : QStringLiteral("updateCanceled"));
    QCOMPARE(run.log.has(UserAbortText), !finishes);
    if (!finishes) {
        QCOMPARE(TreeSnapshot::take(fixture.app.path()), before);
        return;
    }
    // The new version and nothing beside it: no moved-aside copy, no obsolete file.
    QCOMPARE(QDir(fixture.app.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("new")}));
    QCOMPARE(readFile(fixture.appFile(QStringLiteral("a"))), QByteArray("new a"));
    QCOMPARE(readFile(fixture.appFile(QStringLiteral("b"))), QByteArray("new b"));
}

void tst_UpdateEngine::cancelDuringTheProductIniCheckEndsTheRun_data()
{
    QTest::addColumn<bool>("verifies");

    QTest::newRow("signature verifies") << true;
    // Retried, it would run through every attempt before the run could end.
    QTest::newRow("signature never verifies") << false;
}

void tst_UpdateEngine::cancelDuringTheProductIniCheckEndsTheRun()
{
    QFETCH(bool, verifies);

    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    fixture.offer(QStringLiteral("a"), "new a");
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    if (!verifies) {
        QVERIFY(writeFile(fixture.run.mirrorVersionDir(0), fixture.tree.iniName() + ".sig",
                          MirrorTree::sign("other data", fixture.tree.privateKeyPath)));
    }
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const TreeSnapshot before = TreeSnapshot::take(fixture.app.path());
    EngineRun run(fixture);
    UpdateEngine& engine = run.engine;
    // With the pool held the check cannot report before the cancel has reached it. Declared
    // after the run, it lets the pool go before the engine is destroyed.
    PoolGate gate;

    QVERIFY(engine.initialize());
    QVERIFY(engine.startUpdate());
    auto* iniStep = qobject_cast<ComposedTaskSpecification*>(engine.task->subTasks.first());
    QVERIFY(iniStep);
    QTRY_VERIFY(iniStep->subTasks.size() == 3 && iniStep->subTasks.last()->state == TaskRunning);
    const QPointer<TaskSpecification> check = iniStep->subTasks.last();
    engine.cancelUpdate();
    QVERIFY(check->cancelRequested);
    gate.release();
    QTRY_VERIFY_WITH_TIMEOUT(run.log.ended(), 10000);

    QCOMPARE(engine.state, EngineState(EngineCanceled));
    QCOMPARE(run.log.lines.mid(run.log.lines.size() - 3),
             QStringList({QStringLiteral("message ") + UserAbortText,
                          QStringLiteral("downloadProgress 0 0 0 0"),
                          QStringLiteral("updateCanceled")}));
    QCOMPARE(fixture.run.requestCount(fixture.iniRequestPath()), 1);
    QCOMPARE(fixture.run.requestCount(fixture.requestPath(QStringLiteral("a"))), 0);
    QCOMPARE(TreeSnapshot::take(fixture.app.path()), before);
}

void tst_UpdateEngine::sessionOfAnotherVersionIsRemoved()
{
    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const QString old = folder.tempRoot() + QStringLiteral("/vendrel_temp_7");
    QVERIFY(writeFile(old, QStringLiteral("client_linux_x86.ini"), "old ini"));
    QVERIFY(writeFile(old, QStringLiteral("deep/er/file"), "old download"));
    QVERIFY(writeFile(old, QStringLiteral(".hidden"), "hidden"));
    UpdateIniData::modify(7, old, QStringLiteral("client_linux_x86"));
    EngineRun run(fixture);

    QVERIFY(run.engine.initialize());
    QCOMPARE(run.log.lines,
             QStringList(
                 {QStringLiteral("message Cleanup previous session (v. 7, %1) files...").arg(old),
                  QStringLiteral("message Ok")}));
    QVERIFY(!QFileInfo::exists(old));
    int version = 0;
    QString dir;
    QVERIFY(UpdateIniData::get(&version, nullptr, &dir));
    QCOMPARE(version, 1);
    QCOMPARE(dir, run.config.tempDir);
    QVERIFY(dir != old);
    QVERIFY(QFileInfo(dir).isDir());
}

void tst_UpdateEngine::recordOfAFolderNotOursIsLeftAlone_data()
{
    QTest::addColumn<bool>("inTempRoot");
    QTest::addColumn<QString>("name");
    // The name is a link to the folder, recorded with this ending.
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<QString>("ending");
    QTest::newRow("outside the temporary folder") << false << "vendrel_temp_1" << false << "";
    QTest::newRow("in the temporary folder under another name") << true << "home" << false << "";
    QTest::newRow("link") << true << "vendrel_temp_5" << true << "";
    QTest::newRow("link and trailing /") << true << "vendrel_temp_5" << true << "/";
    QTest::newRow("link and trailing /.") << true << "vendrel_temp_5" << true << "/.";
    QTest::newRow("link and trailing //") << true << "vendrel_temp_5" << true << "//";
}

void tst_UpdateEngine::recordOfAFolderNotOursIsLeftAlone()
{
    QFETCH(bool, inTempRoot);
    QFETCH(QString, name);
    QFETCH(bool, viaLink);
    QFETCH(QString, ending);
    EngineAppFolder folder;
    QTemporaryDir outside;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid() && outside.isValid());
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    // A damaged or edited record naming, say, the user's home folder.
    const QString named =
        (inTempRoot ? folder.tempRoot() : outside.path()) + QLatin1Char('/') + name;
    const QString foreign = viaLink ? outside.path() + QStringLiteral("/linked") : named;
    QVERIFY(writeFile(foreign, QStringLiteral("letter.txt"), "dear"));
    QVERIFY(writeFile(foreign, QStringLiteral("photos/one.jpg"), "jpeg"));
    QVERIFY(writeFile(foreign, QStringLiteral(".config"), "settings"));
    if (viaLink)
        QVERIFY(QFile::link(foreign, named));
    const TreeSnapshot before = TreeSnapshot::take(foreign);
    UpdateIniData::modify(7, named + ending, QStringLiteral("client_linux_x86"));
    EngineRun run(fixture);

    QVERIFY(run.engine.initialize());

    QCOMPARE(TreeSnapshot::take(foreign), before);
    // Not a session at all: nothing resumed, nothing cleaned up.
    QVERIFY(run.log.lines.isEmpty());
    QVERIFY(run.config.tempDir.startsWith(folder.tempRoot() + QStringLiteral("/vendrel_temp_")));
    QVERIFY(QFileInfo(run.config.tempDir).isDir());
    int version = 0;
    QString dir;
    QVERIFY(UpdateIniData::get(&version, nullptr, &dir));
    QCOMPARE(version, 1);
    QCOMPARE(dir, run.config.tempDir);
}

void tst_UpdateEngine::recordWithoutFolderCountsAsNone()
{
    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const QString gone = folder.tempRoot() + QStringLiteral("/vendrel_temp_3");
    UpdateIniData::modify(1, gone, QStringLiteral("client_linux_x86"));
    EngineRun run(fixture);

    QVERIFY(run.engine.initialize());
    QVERIFY(run.log.lines.isEmpty());
    QVERIFY(run.config.tempDir != gone);
    QVERIFY(!QFileInfo::exists(gone));
    QCOMPARE(recordedDir(), run.config.tempDir);
}

void tst_UpdateEngine::cleanupLeavesSymbolicLinks()
{
    EngineAppFolder folder;
    QTemporaryDir outside;
    QVERIFY(folder.isValid() && outside.isValid());
    QVERIFY(writeFile(outside.path(), QStringLiteral("precious"), "not ours"));
    QVERIFY(writeFile(outside.path(), QStringLiteral("keep/also"), "not ours either"));
    const TreeSnapshot outsideBefore = TreeSnapshot::take(outside.path());
    const QString session = folder.tempRoot() + QStringLiteral("/vendrel_temp_0");
    QVERIFY(writeFile(session, QStringLiteral("a"), "a"));
    QVERIFY(writeFile(session, QStringLiteral("sub/b"), "b"));
    QVERIFY(writeFile(session, QStringLiteral("linked/c"), "c"));
    QVERIFY(QFile::link(outside.path() + QStringLiteral("/precious"),
                        session + QStringLiteral("/linked/file-link")));
    QVERIFY(QFile::link(outside.path() + QStringLiteral("/keep"),
                        session + QStringLiteral("/dir-link")));
    UpdateIniData::modify(3, session, QStringLiteral("client_linux_x86"));
    Configuration config;
    UpdateEngine engine(config, nullptr);
    EngineLog log(engine);

    engine.cleanup();
    QCOMPARE(log.lines, QStringList({QStringLiteral("message ") + RemoveText,
                                     QStringLiteral("message ") + RemovedText}));
    // A session folder swapped for a link after its check is not emptied through the link.
    const QString swapped = folder.tempRoot() + QStringLiteral("/vendrel_temp_1");
    QVERIFY(QFile::link(outside.path(), swapped));
    engine.cleanupDirectory(swapped);
    // Links are neither followed nor removed, and the folders holding them stay.
    QCOMPARE(QDir(session).entryList(
                 QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name),
             QStringList({QStringLiteral("dir-link"), QStringLiteral("linked")}));
    QCOMPARE(QDir(session + QStringLiteral("/linked"))
                 .entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot),
             QStringList({QStringLiteral("file-link")}));
    QCOMPARE(TreeSnapshot::take(outside.path()), outsideBefore);
    QVERIFY(!readFile(folder.updateIniPath()).contains("[current]"));

    // Without a record there is nothing to remove, but both lines still come.
    log.lines.clear();
    engine.cleanup();
    QCOMPARE(log.lines, QStringList({QStringLiteral("message ") + RemoveText,
                                     QStringLiteral("message ") + RemovedText}));
}

void tst_UpdateEngine::removeOldFilesRemovesOnlyMovedAsideOwnFiles()
{
    AppSandbox box;
    QVERIFY(box.isValid());
    const QString prefix = Configuration::getSpecialFileRenamePrefix();
    const QStringList own = Configuration::getSpecialFileNames();
    QVERIFY(!own.isEmpty());
    for (const QString& name : own) {
        QVERIFY(writeFile(box.path(), name, "in use"));
        QVERIFY(writeFile(box.path(), prefix + name, "moved aside"));
    }
    QVERIFY(writeFile(box.path(), prefix + QStringLiteral("client.bin"), "ordinary old copy"));
    QVERIFY(writeFile(box.path(), QStringLiteral("imageformats/") + prefix + own.first(),
                      "in a sub-folder"));
    TreeSnapshot expected = TreeSnapshot::take(box.path());
    for (const QString& name : own)
        expected.entries.remove(prefix + name);

    UpdateEngine::removeOldFiles(box.path());
    const TreeSnapshot after = TreeSnapshot::take(box.path());
    QVERIFY2(after == expected, qPrintable(expected.diff(after)));
    // Nothing left to remove: passes silently.
    UpdateEngine::removeOldFiles(box.path());
    UpdateEngine::removeOldFiles(box.filePath(QStringLiteral("no-such-folder")));
    QCOMPARE(TreeSnapshot::take(box.path()), expected);
}

void tst_UpdateEngine::cancelAndTickOutsideARunDoNothing()
{
    EngineAppFolder folder;
    QVERIFY(folder.isValid());
    Configuration config;
    UpdateEngine engine(config, nullptr);
    EngineLog log(engine);

    engine.cancelUpdate();
    QVERIFY(QMetaObject::invokeMethod(&engine, "onTimer"));
    engine.reset();
    QCOMPARE(engine.state, EngineState(EngineIdle));
    QVERIFY(!engine.busy());
    QTest::qWait(20);
    QVERIFY(log.lines.isEmpty());
    QVERIFY(!engine.timer->isActive());
}

void tst_UpdateEngine::engineDestroyedWhileRunning_data()
{
    QTest::addColumn<bool>("released");

    QTest::newRow("current task") << false;
    // Released by reset() while its download holds a reply of the engine's manager; the engine
    // goes before the event loop could delete the task.
    QTest::newRow("released task") << true;
}

void tst_UpdateEngine::engineDestroyedWhileRunning()
{
    QFETCH(bool, released);

    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    fixture.offer(QStringLiteral("big"), QByteArray(200 * 1024, 'b'));
    QVERIFY2(fixture.start(1, 0, QStringLiteral("limit_rate 50k;")),
             qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const TreeSnapshot before = TreeSnapshot::take(fixture.app.path());
    auto* engine = new UpdateEngine(fixture.run.config, nullptr);
    QVERIFY(engine->initialize());
    QVERIFY(engine->startUpdate());
    QTRY_COMPARE_WITH_TIMEOUT(engine->task->subTasks.at(2)->state, TaskState(TaskRunning), 10000);
    QTest::qWait(200);
    const QPointer<MainTaskSpecification> task = engine->task;
    if (released) {
        engine->reset();
        QCOMPARE(engine->task, nullptr);
        QVERIFY(task);
    }
    delete engine;
    QVERIFY(!task);
    // Nothing left behind fires into freed objects.
    QTest::qWait(100);
    QCOMPARE(TreeSnapshot::take(fixture.app.path()), before);
}

void tst_UpdateEngine::engineDestroyedDuringInstallationUndoesIt()
{
    EngineAppFolder folder;
    UpdateFixture fixture;
    QVERIFY(fixture.isValid() && folder.isValid());
    QVERIFY(fixture.offerThreeReplacements());
    QVERIFY2(fixture.start(), qPrintable(fixture.errorText()));
    QVERIFY(folder.writeMirrorsIni(fixture.run.nginx));
    const TreeSnapshot before = TreeSnapshot::take(fixture.app.path());
    auto* engine = new UpdateEngine(fixture.run.config, nullptr);
    fixture.holdPoolAtInstallation(engine);
    QVERIFY(engine->initialize());
    const QString tempDir = fixture.run.config.tempDir;
    QVERIFY(engine->startUpdate());
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(fixture.appFile(QStringLiteral("_old_a"))), 20000);
    QVERIFY(fixture.installGate);

    // The copies may run before or during the destruction: either way nothing stays installed.
    fixture.installGate->release();
    delete engine;
    const TreeSnapshot after = TreeSnapshot::take(fixture.app.path());
    QVERIFY2(after == before, qPrintable(before.diff(after)));
    // Like a cancel: the session stays for the next run.
    QCOMPARE(recordedDir(), tempDir);
    QCOMPARE(readFile(fixture.downloadFile(QStringLiteral("new/c"))), QByteArray("new c"));
}

QTEST_GUILESS_MAIN(tst_UpdateEngine)
#include "tst_updateengine.moc"
