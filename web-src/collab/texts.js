/**
 * The collaboration dialog's fixed texts in both interface languages.
 */
import { addElementTexts } from '../common/index.js';

export function addCollabElementTexts() {
  addElementTexts({
    collabTabRoom: { text: ['Create / Room', '创建 / 房间'] },
    collabTabJoin: { text: ['Join Project (Clone)', '加入项目（克隆）'] },
    collabTabSettings: { text: ['Server Settings', '服务器设置'] },
    btnStartCollabRoom: { text: ['🔒 Start Equal-Permission Cloud Room', '🔒 开启对等权限云端房间'] },
    collabConnBadge: { text: ['🔒 E2EE Connected', '🔒 端到端加密已连接'] },
    btnDisconnectCollab: { text: ['Disconnect', '断开连接'] },
    btnCopyCollabInvite: { text: ['Copy', '复制'] },
    btnJoinCloneLocal: { text: ['Choose Local Folder & Join', '选择本地文件夹并加入'] },
    btnJoinBrowserOnly: { text: ['Open in Browser Only (WASM)', '仅在页面中打开（WASM）'] },
    btnSaveCollabSettings: { text: ['Save Collab Settings', '保存协作设置'] },
    collabJoinUrlInput: { placeholder: ['Paste https://.../collab/?room=...#key=... link', '粘贴 https://.../collab/?room=...#key=... 邀请链接'] },
    collabNameInput: { placeholder: ['e.g. Co-author', '例如：合著者'] },
    btnCloseCollabModal: { title: ['Close', '关闭'] },
  });
}
