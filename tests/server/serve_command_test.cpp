// `sonavert-cloud` serving as a process: its settings from the environment, the command line
// winning over them, a bad value refused naming its variable without repeating a secret, and
// the start-up line saying where it serves from. The serve options that set limits and
// timeouts: each reaches its field, from the command line or its environment variable (the
// command line winning), and a value the server could not honour is refused with the name of
// the option or variable it came from.
#include "server/app/limit_options.h"
#include "server/app/option_values.h"

#include <QCommandLineParser>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using sonavert::cloud::LimitOptions;
using sonavert::cloud::ServerConfig;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QProcessEnvironment environmentWith(const QMap<QString, QString>& variables) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (auto it = variables.begin(); it != variables.end(); ++it)
        environment.insert(it.key(), it.value());
    return environment;
}

sonavert::Result<ServerConfig> configFrom(const QStringList& arguments,
                                          const QStringList& environment = {}) {
    const LimitOptions options;
    QCommandLineParser parser;
    QProcessEnvironment variables;
    for (const QString& assignment : environment)
        variables.insert(assignment.section(u'=', 0, 0), assignment.section(u'=', 1));
    sonavert::cloud::OptionValues values(parser, variables);
    options.addTo(values);
    if (!parser.parse(QStringList{QStringLiteral("sonavert-cloud")} + arguments))
        return sonavert::makeError(QStringLiteral("Test"), 0, parser.errorText());
    ServerConfig config;
    SONAVERT_TRY(options.applyTo(values, config));
    return config;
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

    void everyOptionReachesItsField() {
        auto config =
            configFrom(QStringLiteral("--max-header-bytes 4096 --max-header-fields 20 "
                                      "--max-body-bytes 1000 --header-timeout 3 "
                                      "--body-timeout 4 --idle-timeout 5 "
                                      "--max-connections 70 --max-connections-per-address 7 "
                                      "--max-frame-bytes 512 --max-message-bytes 2048 "
                                      "--max-queued-bytes 9999 --greet-timeout 8 "
                                      "--silent-timeout 9 --max-subscriptions 11")
                           .split(u' '));
        QVERIFY(config);
        const ServerConfig& c = config.value();
        QCOMPARE(c.http.maxHeaderBytes, 4096);
        QCOMPARE(c.http.maxHeaderFields, 20);
        QCOMPARE(c.http.maxBodyBytes, 1000);
        QVERIFY(c.http.headerTimeout == 3s && c.http.bodyTimeout == 4s && c.http.idleTimeout == 5s);
        QCOMPARE(c.http.maxConnections, 70);
        QCOMPARE(c.http.maxConnectionsPerAddress, 7);
        QCOMPARE(c.push.maxFrameBytes, 512);
        QCOMPARE(c.push.maxMessageBytes, 2048);
        QCOMPARE(c.push.maxQueuedBytes, 9999);
        QVERIFY(c.push.greetWithin == 8s && c.push.silentFor == 9s);
        QCOMPARE(c.service.maxSubscriptionsPerDatabase, 11);
    }

    void theEnvironmentAppliesUnlessTheCommandLineSaysOtherwise() {
        auto config = configFrom({"--idle-timeout", "5"}, {"SONAVERT_CLOUD_IDLE_TIMEOUT=7",
                                                           "SONAVERT_CLOUD_MAX_BODY_BYTES=900",
                                                           "SONAVERT_CLOUD_MAX_CONNECTIONS="});
        QVERIFY(config);
        QVERIFY(config.value().http.idleTimeout == 5s);
        QCOMPARE(config.value().http.maxBodyBytes, 900);
        // Empty counts as unset, as compose files write it; what is not set keeps its default.
        QCOMPARE(config.value().http.maxConnections, ServerConfig().http.maxConnections);
        QVERIFY(config.value().push.silentFor == 60s);
    }

    void valuesTheServerCannotHonourAreRefused_data() {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("named");
        QTest::newRow("more fields than the parser keeps")
            << QStringList{"--max-header-fields", "101"} << QStringList{} << "--max-header-fields";
        QTest::newRow("a header beyond the parser's size")
            << QStringList{"--max-header-bytes", "70000"} << QStringList{} << "--max-header-bytes";
        QTest::newRow("zero") << QStringList{"--idle-timeout", "0"} << QStringList{}
                              << "--idle-timeout";
        QTest::newRow("not a number")
            << QStringList{"--max-body-bytes", "2M"} << QStringList{} << "--max-body-bytes";
        QTest::newRow("not a number, in the environment")
            << QStringList{} << QStringList{"SONAVERT_CLOUD_MAX_BODY_BYTES=2M"}
            << "SONAVERT_CLOUD_MAX_BODY_BYTES";
        QTest::newRow("the command line's, over a good variable")
            << QStringList{"--greet-timeout", "-1"} << QStringList{"SONAVERT_CLOUD_GREET_TIMEOUT=9"}
            << "--greet-timeout";
    }

    void valuesTheServerCannotHonourAreRefused() {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, environment);
        QFETCH(QString, named);
        auto config = configFrom(arguments, environment);
        QVERIFY(!config);
        QVERIFY2(config.error().description.contains(named),
                 qPrintable(config.error().description));
    }
};

QTEST_GUILESS_MAIN(ServeCommandTest)
#include "serve_command_test.moc"
