// dimesc-host gui, the real program: pictures of the screens made by the program itself, and what
// its command line refuses.

#include <QImage>

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "support/module_fixture.h"

namespace dimesc::testing {
namespace {

class GuiCommandTest : public ModuleFixture {
  protected:
    void SetUp() override {
        ModuleFixture::SetUp();
        config = dir / "dimesc.ini";
        writeConfig("libdimesc.so");
        // Under the leak sanitizer the program would report the font library's caches.
        leaks = dir / "leaks.supp";
        std::ofstream(leaks) << "leak:libfontconfig.so\n";
    }

    void writeConfig(const std::string& module) const {
        std::ofstream file(config);
        file << "[AppServer]\nHost=127.0.0.1\nPort=" << port << "\n[Database]\nDriver=sqlite\nPath=" << dbPath
             << "\n[Host]\nModule=" << module << "\n";
    }

    struct Run {
        int status = -1;
        std::string output;
        std::string errors;
    };

    // Runs dimesc-host with the arguments after "--config FILE", under `env ENVIRONMENT` and bounded in
    // time; standard output and standard error are kept. Under the sanitizers the leak checker's own
    // tracer now and then fails as the process ends on a loaded machine, while Qt's threads go: that is
    // no finding about the program (a leak is reported otherwise), so such a run is made once more.
    Run host(const std::string& arguments, const std::string& environment = "") const {
        Run run = hostOnce(arguments, environment);
        if (run.errors.find("LeakSanitizer has encountered a fatal error") != std::string::npos) {
            run = hostOnce(arguments, environment);
        }
        return run;
    }

    Run hostOnce(const std::string& arguments, const std::string& environment) const {
        const std::filesystem::path output = dir / "stdout.txt";
        const std::filesystem::path errors = dir / "stderr.txt";
        const std::string command = "LSAN_OPTIONS='suppressions=" + leaks.string() + "' timeout 60 env " +
                                    environment + " '" + DIMESC_BIN_DIR + "/dimesc-host' --config '" +
                                    config.string() + "' " + arguments + " > '" + output.string() + "' 2> '" +
                                    errors.string() + "'";
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, contents(output), contents(errors)};
    }

    static std::string contents(const std::filesystem::path& file) {
        std::ifstream in(file);
        return {std::istreambuf_iterator<char>(in), {}};
    }

    std::filesystem::path config;
    std::filesystem::path leaks;
};

TEST_F(GuiCommandTest, PicturesEachScreenAsThePngFileItNames) {
    struct Case {
        const char* screen;
        QSize atLeast;
    };
    // The parameters screen is pictured alone, at its own client size; the export screen inside the
    // host's main window, with its menu and toolbar; the books' pick list wide enough for its rows.
    const Case cases[] = {{"params", QSize(696, 342)},
                          {"export", QSize(567 + 8, 400 + 60)},
                          {"pick", QSize(320, 320)},
                          {"batch", QSize(900, 720)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const std::filesystem::path picture = dir / (std::string(c.screen) + ".png");
        const Run run =
            host("gui --today 2009-04-15 --screenshot '" + picture.string() + "' --screen " + c.screen);
        EXPECT_EQ(run.status, 0) << run.errors;
        // The file written, and nothing else: no notes of Qt's about the platform.
        EXPECT_EQ(run.output, std::filesystem::absolute(picture).string() + "\n");
        EXPECT_EQ(run.errors, "");
        QImage image;
        ASSERT_TRUE(image.load(QString::fromStdString(picture.string()), "PNG"));
        EXPECT_GE(image.width(), c.atLeast.width());
        EXPECT_GE(image.height(), c.atLeast.height());
        if (std::string(c.screen) == "params") {
            EXPECT_EQ(image.size(), c.atLeast);
        }
    }
}

// Without a display the program says so and how to go on, instead of Qt's abort.
TEST_F(GuiCommandTest, WithoutADisplayEndsWithAClearMessage) {
    const char* environments[] = {
        "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM",
        "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb",
        "-u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=wayland",
        "-u DISPLAY WAYLAND_DISPLAY= QT_QPA_PLATFORM=",
    };
    for (const char* environment : environments) {
        SCOPED_TRACE(environment);
        const Run run = host("gui --today 2009-04-15", environment);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.errors, "dimesc-host: não há tela gráfica (DISPLAY e WAYLAND_DISPLAY estão vazias). "
                              "Abra o programa numa sessão gráfica ou sob 'xvfb-run -a'; para uma imagem "
                              "das telas sem tela, use 'dimesc-host gui --screenshot ARQUIVO.png'.\n");
    }
}

TEST_F(GuiCommandTest, RefusesWhatItCannotDo) {
    const std::string picture = "'" + (dir / "x.png").string() + "'";
    // What the command line refuses is said in Portuguese, naming the option and where to read more.
    const std::pair<const char*, const char*> cases[] = {
        {"gui --screen params",
         "dimesc-host: --screen só vale com --screenshot (veja dimesc-host gui --help).\n"},
        {"gui --today 2009-13-01",
         "dimesc-host: --today: a data é escrita AAAA-MM-DD, por exemplo 2009-04-15 "
         "(recebido '2009-13-01').\n"},
        {"gui --screen other --screenshot x.png",
         "dimesc-host: --screen: a tela é export, params, pick ou batch (recebido 'other').\n"},
        {"gui --screenshot",
         "dimesc-host: --screenshot: falta o valor da opção (veja dimesc-host gui --help).\n"},
        {"gui --screenshot x.png --fast",
         "dimesc-host: opção desconhecida: --fast (veja dimesc-host gui --help).\n"},
        {"gui --screenshot x.png params",
         "dimesc-host: argumento não esperado: params (veja dimesc-host gui --help).\n"},
    };
    for (const auto& [arguments, line] : cases) {
        SCOPED_TRACE(arguments);
        const Run run = host(arguments);
        EXPECT_EQ(run.status, 64);
        EXPECT_EQ(run.errors, line);
    }
    writeConfig("libnothing.so");
    const Run run = host("gui --screenshot " + picture);
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.errors.find("failure: Módulo 'libnothing.so' não encontrado"), std::string::npos)
        << run.errors;
    EXPECT_FALSE(std::filesystem::exists(dir / "x.png"));
}

// The Qt front end is a library of its own: a copy of the program with none in reach says, for gui,
// where it looked.
TEST_F(GuiCommandTest, WithoutItsLibraryOnlyGuiIsRefused) {
    const std::filesystem::path alone = dir / "alone" / "bin";
    std::filesystem::create_directories(alone);
    std::filesystem::copy_file(std::string(DIMESC_BIN_DIR) + "/dimesc-host", alone / "dimesc-host");
    const std::filesystem::path errors = dir / "alone.err";
    const std::string command = "timeout 60 '" + (alone / "dimesc-host").string() + "' --config '" +
                                config.string() + "' gui --screenshot x.png 2> '" + errors.string() + "'";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_EQ(contents(errors), "failure: A interface gráfica (libdimesc_gui.so) não foi encontrada em " +
                                    alone.string() + ", " + (dir / "alone" / "lib" / "dimesc").string() +
                                    " nem em " + (dir / "alone" / "lib").string() +
                                    ". Os comandos export e export-batch funcionam sem ela.\n");
}

} // namespace
} // namespace dimesc::testing
