// The emoji picker of the agent editor, in a chunk of its own that loads the
// first time the picker opens. Emoji are drawn by the system's emoji font
// (native style): no emoji image is fetched or bundled. The Chinese
// interface searches the Chinese emoji names, loaded in a chunk of their own.
import EmojiPicker, { EmojiStyle, Theme, type EmojiClickData } from 'emoji-picker-react';

const loadChineseEmojiData = () => import('emoji-picker-react/data/emojis-zh');

export interface EmojiPickerPanelProps {
  onPick: (emoji: string) => void;
  dark: boolean;
  chinese: boolean;
  searchPlaceholder: string;
}

export default function EmojiPickerPanel({ onPick, dark, chinese, searchPlaceholder }: EmojiPickerPanelProps) {
  return (
    <EmojiPicker
      onEmojiClick={(data: EmojiClickData) => onPick(data.emoji)}
      emojiStyle={EmojiStyle.NATIVE}
      theme={dark ? Theme.DARK : Theme.LIGHT}
      width={320}
      height={400}
      searchPlaceholder={searchPlaceholder}
      previewConfig={{ showPreview: false }}
      skinTonesDisabled
      lazyLoadEmojis
      autoFocusSearch
      {...(chinese ? { emojiData: loadChineseEmojiData } : {})}
    />
  );
}
