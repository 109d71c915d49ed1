// The emoji picker's set: five categories of commonly used emoji.
export interface EmojiCategory {
  readonly name: string;
  readonly emojis: readonly string[];
}

const split = (s: string): string[] => s.split(' ');

export const EMOJI_CATEGORIES: readonly EmojiCategory[] = [
  { name: '笑脸', emojis: split('😀 😃 😄 😁 😆 😅 😂 🤣 😊 😇 🙂 🙃 😉 😌 😍 🥰 😘 😋 😛 😜 🤪 🤨 🧐 🤓 😎 🤩 🥳 😏 😒 😞 😔 😟 😕 🙁 😣 😖 😫 😩 🥺 😢 😭 😤 😠 😡 🤯 😳 😱 😨 😰 😥 🤔 🤫 🤭 😶 😐 😑 😬 🙄 😯 😴 🤤 😪 😵 🤐 🤢 🤧 😷 🤒') },
  { name: '手势', emojis: split('👍 👎 👌 🤌 ✌️ 🤞 🤟 🤘 🤙 👈 👉 👆 👇 ☝️ ✋ 🤚 🖐️ 🖖 👋 👏 🙌 👐 🤲 🤝 🙏 ✍️ 💪 🫶 👊 ✊ 🤛 🤜') },
  { name: '符号', emojis: split('❤️ 🧡 💛 💚 💙 💜 🖤 🤍 💔 ❣️ 💯 ✅ ☑️ ✔️ ❌ ❎ ⭕ ❗ ❓ ⚠️ 🚫 ⛔ 🔴 🟠 🟡 🟢 🔵 🟣 ⚫ ⚪ ⭐ 🌟 ✨ ⚡ 🔥 💡 📌 📍 🔔 ♻️ ➕ ➖ ➡️ ⬅️ ⬆️ ⬇️ 🔝 🆕 🆗 🆘') },
  { name: '活动', emojis: split('🎉 🎊 🎈 🎁 🎂 🏆 🥇 🥈 🥉 🏅 🎯 🎮 🎲 🧩 🎨 🎬 🎤 🎧 🎵 🎶 🎹 🎸 ⚽ 🏀 🏈 ⚾ 🎾 🏐 🏓 🏸 🏊 🚴 🏃 🧘 ⛳ 🎿') },
  { name: '物品', emojis: split('📄 📃 📑 📊 📈 📉 📋 📁 📂 🗂️ 📅 📆 🗓️ 📎 🖇️ 📏 📐 ✂️ 🖊️ ✏️ 📝 📚 📖 🔖 💼 🗃️ 🗄️ 💻 🖥️ ⌨️ 🖱️ 🖨️ 📱 ☎️ 📷 🔍 🔑 🔒 🔓 🧰 🔧 🔨 ⚙️ 🧪 💰 💳 🧾 ⏰ ⌛ 📦 ✉️ 📧') },
];
