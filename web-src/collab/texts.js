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
    collabRoomNote: {
      text: [
        'Share the whole LaTeX project with equal edit permissions and live remote cursors. Everything is end-to-end encrypted (AES-GCM); the keys stay in the link\'s "#key=" fragment and never reach the server.',
        '整个 LaTeX 项目以对等编辑权限共享，实时显示协作者光标。所有内容端到端加密（AES-GCM），密钥只在链接的 "#key=" 片段里，从不发给服务器。',
      ],
    },
    collabJoinNote: {
      text: [
        "Paste a collaborator's invite link. The desktop program can clone the whole project into a local folder and compile it with your local TeX installation or in the page.",
        '粘贴协作者的邀请链接。桌面程序可以把整个项目克隆到本地文件夹，用本机的 TeX 或在页面中编译。',
      ],
    },
    collabPeersTitle: { text: ['Online Peers', '在线成员'] },
  });
}
