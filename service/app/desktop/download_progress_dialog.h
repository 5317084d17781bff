#pragma once

namespace app {

class Updater;

// The window the update's download shows: "正在下载新版本, 请稍候…" under the
// caption "软件更新", a bar over all the files, and "取消", which stops the
// download and leaves nothing staged. From now on it opens each time
// `updater` starts a download and closes when the download is over; it is
// not modal, so the service keeps serving meanwhile.
void showDownloadProgress(Updater& updater);

} // namespace app
