// `sonavert-cloud` serving as a process: its settings from the environment, the command line
// winning over them, a bad value refused naming its variable without repeating a secret, and
// the start-up line saying where it serves from.
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

QProcessEnvironment environmentWith(const QMap<QString, QString>& variables) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

} // namespace

class ServeCommandTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void badSettingsAreRefusedByTheirName_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("variable");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("named");
        QTest::newRow("an address that is not one") << QStringList{} << "SONAVERT_CLOUD_LISTEN"
                                                    << "nowhere:80"
                                                    << "SONAVERT_CLOUD_LISTEN";
        // Qt would take a host name it cannot parse as every interface.
        QTest::newRow("a host name")
            << QStringList{"--listen", "example.org:8470"} << "SONAVERT_CLOUD_LISTEN"
            << "127.0.0.1:0"
            << "--listen";
        QTest::newRow("not a database URL") << QStringList{} << "SONAVERT_CLOUD_DATABASE"
                                            << "mysql://u:hunter2@db/x"
                                            << "SONAVERT_CLOUD_DATABASE";
        QTest::newRow("a database that does not answer")
            << QStringList{} << "SONAVERT_CLOUD_DATABASE"
            << "postgresql://u:hunter2@127.0.0.1:1/x?password=hunter2&connect_timeout=2"
            << "SONAVERT_CLOUD_DATABASE";
        // The second listener is for the other computers: loopback would serve none of them.
        QTest::newRow("the home's listener on loopback")
            << QStringList{} << "SONAVERT_CLOUD_LAN_LISTEN"
            << "127.0.0.1:8471"
            << "SONAVERT_CLOUD_LAN_LISTEN";
        QTest::newRow("a limit") << QStringList{} << "SONAVERT_CLOUD_MAX_CONNECTIONS"
                                 << "many"
                                 << "SONAVERT_CLOUD_MAX_CONNECTIONS";
    }

    void badSettingsAreRefusedByTheirName() {
        QFETCH(QStringList, arguments);
        QFETCH(QString, variable);
        QFETCH(QString, value);
        QFETCH(QString, named);
        QTemporaryDir data;
        QProcess cloud;
        cloud.setProcessEnvironment(
            environmentWith({{variable, value}, {u"SONAVERT_CLOUD_DATA_DIR"_s, data.path()}}));
        cloud.start(QStringLiteral(SONAVERT_CLOUD_EXECUTABLE), arguments);
        QVERIFY(cloud.waitForFinished(30000));
        const QString said = QString::fromUtf8(cloud.readAllStandardError());
        QVERIFY2(cloud.exitCode() != 0, qPrintable(said));
        QVERIFY2(said.contains(named), qPrintable(said));
        QVERIFY2(!said.contains(u"hunter2"_s), qPrintable(said));
    }

    void theEnvironmentAppliesAndTheCommandLineWins() {
        QTemporaryDir data;
        QProcess cloud;
        // The variable's address would be refused: only the command line's is looked at.
        cloud.setProcessEnvironment(environmentWith({{u"SONAVERT_CLOUD_LISTEN"_s, u"nowhere"_s},
                                                     {u"SONAVERT_CLOUD_DATA_DIR"_s, data.path()}}));
        cloud.start(QStringLiteral(SONAVERT_CLOUD_EXECUTABLE), {u"--listen"_s, u"localhost:0"_s});
        QSignalSpy output(&cloud, &QProcess::readyReadStandardOutput);
        while (!cloud.canReadLine() && cloud.state() != QProcess::NotRunning)
            QVERIFY(output.wait(20000));
        const QUrl url(QString::fromUtf8(cloud.readLine()).trimmed());
        cloud.terminate();
        QVERIFY(cloud.waitForFinished(20000));
        QCOMPARE(url.host(), u"127.0.0.1"_s);
        const QString said = QString::fromUtf8(cloud.readAllStandardError());
        QVERIFY2(said.contains(u"serving %1 from SQLite %2/cloud.sqlite, schema version 4"_s.arg(
                     url.toString(), data.path())),
                 qPrintable(said));
    }
};

QTEST_GUILESS_MAIN(ServeCommandTest)
#include "serve_command_test.moc"
