// Renders the main window with its status lines to a PNG file for the
// documentation:
//
//     compress_screenshots OUTPUT_FILE
//
// Run it under a real X server (xvfb-run) so the fonts are the ones a desktop
// uses. The measures are fixed figures, so the picture does not depend on
// the disk it was made on. Nothing here is part of the program.
#include "dbtool/app/compress_application.h"
#include "dbtool/app/compress_form.h"

#include <QLabel>
#include <iostream>

namespace {

class FixedMeasures : public dbtool::DiskMeasures {
public:
    std::int32_t FreeSpaceKb(const std::filesystem::path&) const override { return 48'318'464; }
    std::int32_t FileSizeKb(const std::string& name) const override {
        return name == "kvo.mdb" ? 25'804 : 836;
    }
};

} // namespace

int main(int argc, char* argv[]) {
    dbtool::CompressApplication app(argc, argv, true);
    if (argc != 2) {
        std::cerr << "usage: compress_screenshots OUTPUT_FILE\n";
        return 2;
    }
    dbtool::TCompressForm form("/nonexistent", "");
    form.setMeasures(std::make_unique<FixedMeasures>());
    form.RefreshStatus();
    form.show();
    QCoreApplication::processEvents();
    const QString file = QString::fromLocal8Bit(argv[1]);
    if (!form.grab().save(file, "PNG")) {
        std::cerr << "cannot write " << file.toStdString() << '\n';
        return 1;
    }
    std::cout << file.toStdString() << '\n';
    return 0;
}
