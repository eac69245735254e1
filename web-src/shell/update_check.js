/**
 * What an update check's answer changes: the update offer, the version line
 * of the settings dialog and the status message.
 */

/** The version of this build's application configuration. */
// eslint-disable-next-line no-undef
export const APP_VERSION = typeof __KESTROVA_VERSION__ === 'string' ? __KESTROVA_VERSION__ : '0.0.0';
/** The update server's host and the download page when a manifest names none. */
export const UPDATE_HOST = 'kestrova.app';
export const DOWNLOAD_PAGE_URL = 'https://kestrova.app/download';

/** The version line before any check has answered. */
export function initialVersionLine() {
  return ['Kestrova v' + APP_VERSION, 'Kestrova v' + APP_VERSION];
}

/**
 * @param {*} sc the structured content of check_app_update, or undefined
 * @param {boolean} silent
 * @returns {null|{offer: (null|{known: boolean, latest: string, notes: string, url: string}),
 *   versionLine: (null|string[]), status: (null|[string, string, number])}}
 *   null when nothing changes; offer null leaves the offer as it is
 */
export function updateOutcome(sc, silent) {
  if (!sc || typeof sc !== 'object') return null;
  const current = typeof sc.currentVersion === 'string' && sc.currentVersion ? sc.currentVersion : APP_VERSION;
  const latest = typeof sc.latestVersion === 'string' ? sc.latestVersion : '';
  if (sc.hasUpdate === true && latest) {
    return {
      offer: {
        known: true, latest, notes: typeof sc.notes === 'string' ? sc.notes : '',
        url: typeof sc.downloadUrl === 'string' && sc.downloadUrl ? sc.downloadUrl : DOWNLOAD_PAGE_URL,
      },
      versionLine: [`New version v${latest} available (current v${current})`, `发现新版本 v${latest}（当前 v${current}）`],
      status: silent ? null : [`Kestrova v${latest} is available. Click Restart to Update to open the download page.`,
        `发现 Kestrova 新版本 v${latest}，点击「重启更新」打开下载页`, 3500],
    };
  }
  if (sc.checked === true) {
    return {
      offer: { known: false, latest: '', notes: '', url: '' },
      versionLine: [`Kestrova v${current} · up to date ✓`, `Kestrova v${current} · 已是最新版 ✓`],
      status: silent ? null : [`You're on the latest version v${current}`, `当前已是最新版 v${current}`, 2200],
    };
  }
  if (silent) return null;
  return {
    offer: null,
    versionLine: [`Kestrova v${current} · update server unavailable`, `Kestrova v${current} · 更新源暂不可用`],
    status: [`Could not reach ${UPDATE_HOST}, please try again later`, `暂时无法连接 ${UPDATE_HOST}，请稍后再试`, 2800],
  };
}
