// The full-window sign-in screen, shown whenever no account session exists.
import logo from '../../assets/128x128.png';
import { SignInForm } from './SignInForm';
import type { UserInfo } from './session';

export function SignInScreen(props: {
  booting: boolean;
  bootError: string | null;
  onSignedIn: (user: UserInfo) => Promise<void>;
}) {
  return (
    <div className="tm-signin-page" data-testid="signin-screen">
      <div className="tm-signin-card">
        <img src={logo} width={128} height={128} alt="" />
        <h1>Tallowmere</h1>
        <div className="tm-muted">您的 AI 智能办公空间</div>
        {props.bootError && (
          <div className="tm-error-box" role="alert" data-testid="boot-error">
            <b>登录后初始化失败</b>
            <div>{props.bootError}</div>
            <div>您的登录信息已保存，请重启客户端或联系客服。</div>
          </div>
        )}
        <SignInForm onSignedIn={props.onSignedIn} />
      </div>
      <div className="tm-signin-foot">© Tallowmere</div>
      {props.booting && (
        <div className="tm-veil" role="status">
          <div className="tm-spinner" />
          正在加载您的数据…
        </div>
      )}
    </div>
  );
}
