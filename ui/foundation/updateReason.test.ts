// The updater's reasons, as the native side words them, told in both languages.
import { describe, expect, it } from 'vitest';
import i18n from './i18n';
import { updateReasonText } from './updateReason';

describe('update reasons', () => {
  it.each([
    ['the update was signed with another key than the one this program trusts', 'it was signed with another key than the one this program trusts', '其签名密钥不是本程序信任的密钥'],
    [
      'the update is signed as kestrix-9.9.8-linux-x86_64, not as the announced kestrix-9.9.9-linux-x86_64',
      'it is signed as kestrix-9.9.8-linux-x86_64, not as the announced kestrix-9.9.9-linux-x86_64',
      '其签名属于 kestrix-9.9.8-linux-x86_64，而非公布的 kestrix-9.9.9-linux-x86_64',
    ],
    ['update request failed: the update server sent nothing for 30 seconds', 'the update server sent nothing for 30 seconds', '更新服务器 30 秒内没有发送任何数据'],
    ['update request failed: the update server did not finish within 30 seconds', 'the update server did not answer within 30 seconds', '更新服务器未在 30 秒内响应'],
    ['update request failed: Transferred a partial file', 'the download was cut short', '下载不完整'],
    ['the update request failed: Could not resolve host', 'the update request failed: Could not resolve host', 'the update request failed: Could not resolve host'],
  ])('%s', async (reason, en, zh) => {
    await i18n.changeLanguage('en');
    expect(updateReasonText(i18n.t, reason)).toBe(en);
    await i18n.changeLanguage('zh');
    expect(updateReasonText(i18n.t, reason)).toBe(zh);
    await i18n.changeLanguage('en');
  });
});
