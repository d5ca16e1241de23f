/*
 * Runs the "gui" subcommand from the command line to the exit status. The arguments are parsed
 * before anything of Qt is created, so help and usage errors need no display. Then the Qt platform
 * is settled, the QApplication made and the settings read, and runFrontEnd builds the session and
 * the main window. From there the run either enters the event loop or saves one picture and ends.
 * Failures after parsing come back as exceptions and are turned into a message and a status at the
 * end.
 */
#include "host/gui/gui_command.h"

#include <CLI/CLI.hpp>

#include <QApplication>
#include <QMessageBox>

#include <array>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/core/credentials.h"
#include "host/core/host_config.h"
#include "host/core/host_errors.h"
#include "host/core/host_session.h"
#include "host/driver/export_request.h"
#include "host/gui/appearance.h"
#include "host/gui/main_window.h"
#include "host/gui/qt_services.h"
#include "host/gui/screenshot.h"
#include "host/gui/view_registry.h"
#include "host/usage/usage_texts.h"

namespace dimesc::gui {

namespace {

// What the command line asked for. An empty optional means the option was not given, which leaves
// the choice of settings file to chooseConfigFile and the clock untouched.
struct GuiOptions {
    std::optional<std::string> configFile;
    std::optional<ui::CalendarDate> today;
    std::string screenshotFile; // empty: the interactive front end
    ScreenshotOf screen = ScreenshotOf::ExportScreen;
};

// The screens --screen names.
struct ScreenName {
    std::string_view name;
    ScreenshotOf screen;
};
constexpr std::array<ScreenName, 4> Screens{{{"export", ScreenshotOf::ExportScreen},
                                             {"params", ScreenshotOf::ParamsScreen},
                                             {"pick", ScreenshotOf::PickList},
                                             {"batch", ScreenshotOf::BatchWindow}}};

// Serves twice: as the check of --screen while parsing, where the throw rejects the value, and
// afterwards to turn the accepted name into its screen, so "params" gives ParamsScreen.
ScreenshotOf screenNamed(const std::string& name) {
    for (const ScreenName& screen : Screens) {
        if (screen.name == name) {
            return screen.screen;
        }
    }
    throw host::UsageError("a tela é export, params, pick ou batch (recebido '" + name + "').");
}

int usage(const std::string& text) {
    std::cerr << host::Program << ": " << text << std::endl;
    return host::exit_status::Usage;
}

// Returns an exit status when the run ends here (help shown or a usage error) and nothing when it
// should go on, with `options` filled in.
std::optional<int> parseGuiCommandLine(int argc, char** argv, GuiOptions& options) {
    CLI::App app{"Cliente do módulo DIME - SC, interface gráfica", std::string(host::Program)};
    host::translateHelp(app);
    app.require_subcommand(1, 1);
    // Lets an option of the main command stand after the subcommand too: `gui --config FILE` is
    // taken like `--config FILE gui`.
    app.fallthrough();
    std::string configFile;
    CLI::Option* config = app.add_option("--config", configFile,
                                         "arquivo de configuração (padrão: $DIMESC_CONFIG, "
                                         "senão dimesc.ini na pasta atual)");
    CLI::App* gui = app.add_subcommand(
        "gui", "abre a janela principal; o menu Fiscal abre a DIME - SC e a DIME - SC em lote");
    host::translateHelp(*gui);
    host::UsageTexts texts;
    std::string screenshot;
    std::string screen = "export";
    std::string today;
    CLI::Option* screenshotOption =
        gui->add_option("--screenshot", screenshot, "grava a imagem de uma tela num arquivo PNG e termina")
            ->option_text("ARQUIVO");
    // The default "export" lives in the variable, so leaving --screen out pictures the export
    // screen; giving it without --screenshot is a usage error.
    gui->add_option("--screen", screen,
                    "a tela da imagem: export (padrão), params, pick ou batch (com --screenshot)")
        ->check(texts.checked("--screen", [](const std::string& value) { screenNamed(value); }))
        ->option_text("export|params|pick|batch")
        ->needs(screenshotOption);
    CLI::Option* todayOption = gui->add_option("--today", today, "a data que as telas tomam como hoje")
                                   ->option_text("AAAA-MM-DD")
                                   ->check(texts.checked("--today", host::checkTodayValue));
    // Words no option takes are told by us, the first one named.
    app.allow_extras();
    gui->allow_extras();
    try {
        app.parse(argc, argv);
        // Asked recursively, so words left over at the subcommand count as well as those at the
        // main command.
        if (const std::vector<std::string> extras = app.remaining(true); !extras.empty()) {
            return usage(host::extrasText(extras, "gui"));
        }
    } catch (const CLI::CallForHelp& help) {
        // Help also arrives as an exception; app.exit prints it and gives 0, which becomes
        // Success.
        return app.exit(help) == 0 ? host::exit_status::Success : host::exit_status::Usage;
    } catch (const CLI::ParseError& error) {
        return usage(texts.parseErrorText(error, "gui"));
    }
    // The count, not the text, tells whether the option was given.
    if (config->count() > 0) {
        options.configFile = configFile;
    }
    if (todayOption->count() > 0) {
        options.today = host::calendarDate(today);
    }
    if (screenshotOption->count() > 0) {
        options.screenshotFile = screenshot;
        options.screen = screenNamed(screen);
    }
    return std::nullopt;
}

// The objects of one run, made in this order and undone in reverse: the main window goes first,
// then the session frees the module's forms and unloads it, then the services and the views.
int runFrontEnd(const host::HostConfig& config, const GuiOptions& options) {
    ViewRegistry views;
    QtServices services(views);
    // Installed before the session, so the password question is in place for whatever connection
    // the session makes; it refers to `services`, which outlives it.
    const host::CredentialsInstalled credentials(
        config.appServerUser, [&services](const std::string& user) { return services.askPassword(user); });
    host::HostSession session(config, services);
    MainWindow window(
        session.mainWindow(), [&session] { return session.openModule(); }, views);
    // The services had to exist before the session, and the window needs the session, so the two
    // are introduced to each other only now. Without setServices the batch window would not open.
    services.setMainWindow(&window);
    window.setServices(&services, options.today);
    window.show();
    if (!options.screenshotFile.empty()) {
        // A picture returns its own status here without entering QApplication::exec.
        return saveScreenshot(window, services, options.screen, options.screenshotFile);
    }
    return QApplication::exec();
}

// Whether Qt can open windows here. Qt itself aborts without a display, advising a reinstall.
bool displayAvailable() {
    // An unset platform accepts either display server, a named one needs its own. With
    // QT_QPA_PLATFORM empty and DISPLAY=":0" the answer is yes; with "wayland" and only DISPLAY
    // set it is no.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool needsX = platform.isEmpty() || platform.startsWith("xcb");
    const bool needsWayland = platform.isEmpty() || platform.startsWith("wayland");
    if (!platform.isEmpty() && !needsX && !needsWayland) {
        return true; // offscreen, vnc, ...: a platform with no display server
    }
    return (needsX && !qEnvironmentVariableIsEmpty("DISPLAY")) ||
           (needsWayland && !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY"));
}

// A picture is made with no one watching: Qt's notes about what the offscreen platform cannot do
// (raise a window, size hints, a runtime folder) are no business of the person who asked for it.
void dropQtNotes(QtMsgType type, const QMessageLogContext&, const QString& message) {
    if (type == QtCriticalMsg || type == QtFatalMsg) {
        std::cerr << utf8Text(message) << std::endl;
    }
}

} // namespace

int runGuiCommand(int argc, char** argv) {
    GuiOptions options;
    if (const auto status = parseGuiCommandLine(argc, argv, options)) {
        return *status;
    }
    // Decides three things below: the platform, Qt's notes, and whether a failure may open a
    // message box.
    const bool unattended = !options.screenshotFile.empty();
    if (unattended) {
        // A picture needs no display.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            // Set before the QApplication, which reads it when constructed; a platform the person
            // has already chosen is kept.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        qInstallMessageHandler(dropQtNotes);
    } else if (!displayAvailable()) {
        std::cerr << "dimesc-host: não há tela gráfica (DISPLAY e WAYLAND_DISPLAY estão vazias). Abra o "
                     "programa numa sessão gráfica ou sob 'xvfb-run -a'; para uma imagem das telas sem "
                     "tela, use 'dimesc-host gui --screenshot ARQUIVO.png'."
                  << std::endl;
        return host::exit_status::Failure;
    }
    // QApplication keeps references to both for as long as it lives, so they must outlast it. It
    // gets just the program name, since the options have been parsed already and Qt should not
    // look for its own among them.
    static int qtArgc = 1;
    static char* qtArgv[] = {argv[0], nullptr};
    QApplication qt(qtArgc, qtArgv);
    QApplication::setStyle("Fusion");
    QApplication::setWindowIcon(glyphIcon("export"));
    try {
        // Read after the QApplication exists, so that a failure here can still be shown in a
        // message box.
        const host::HostConfig config =
            host::readHostConfig(host::chooseConfigFile(options.configFile, std::getenv("DIMESC_CONFIG")));
        // Set before the session and its screens are made, so they start with the given date.
        if (options.today) {
            ui::Application().clock().setToday(*options.today);
        }
        return runFrontEnd(config, options);
    } catch (const host::UsageError& error) {
        std::cerr << "dimesc-host: " << error.what() << std::endl;
        return host::exit_status::Usage;
    } catch (const std::exception& error) {
        std::cerr << "failure: " << error.what() << std::endl;
        // With no one watching, a modal box would wait for ever; the text on the error stream has
        // to do.
        if (!unattended) {
            QMessageBox::critical(nullptr, "Falha", qtText(error.what()));
        }
        return host::exit_status::Failure;
    }
}

} // namespace dimesc::gui
