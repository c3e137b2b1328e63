// The page's text font (DejaVu Sans on many Linux desktops) carries plain
// black-and-white glyphs for some emoji, which then win over the colour
// emoji font. Elements that show only an emoji name the colour fonts first.
export const EMOJI_FONT_CLASS = "font-['Noto_Color_Emoji','Apple_Color_Emoji','Segoe_UI_Emoji','Twemoji_Mozilla',sans-serif]";
