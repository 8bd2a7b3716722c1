<?xml version="1.0" encoding="UTF-8"?>
<!-- The settings of this instance: System Port, remote access, the audible
     alarm and the controller's rebuild and spin-down parameters in one
     form; the user's own password; for a user with the mail right the mail
     server and the recipients, with a test mail to a recipient. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="setting" select="/zem_morvane_page/setting"/>
  <xsl:variable name="modify" select="$setting/server_port/@modify = 1"/>

  <!-- A select of two values for a 0/1 field, the current one chosen. -->
  <xsl:template name="switch">
    <xsl:param name="name"/>
    <xsl:param name="value"/>
    <xsl:param name="on"/>
    <xsl:param name="off"/>
    <select name="{$name}" id="{$name}">
      <option value="1"><xsl:if test="$value = '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if><xsl:value-of select="$on"/></option>
      <option value="0"><xsl:if test="$value != '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if><xsl:value-of select="$off"/></option>
    </select>
  </xsl:template>

  <!-- A row of an On/Off parameter, when the controller reports it. -->
  <xsl:template name="on-off-row">
    <xsl:param name="name"/>
    <xsl:param name="label"/>
    <xsl:param name="value"/>
    <xsl:if test="$value">
      <tr>
        <td><label for="{$name}"><xsl:value-of select="$label"/></label></td>
        <td>
          <xsl:call-template name="switch">
            <xsl:with-param name="name" select="$name"/>
            <xsl:with-param name="value" select="$value"/>
            <xsl:with-param name="on" select="'On'"/>
            <xsl:with-param name="off" select="'Off'"/>
          </xsl:call-template>
        </td>
      </tr>
    </xsl:if>
  </xsl:template>

  <xsl:template name="priority">
    <xsl:param name="value"/>
    <xsl:param name="label"/>
    <option value="{$value}">
      <xsl:if test="number($setting/RebuildPriority) = $value"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
      <xsl:value-of select="$label"/>
    </option>
  </xsl:template>

  <xsl:template name="system">
    <form method="post" action="setting.cgi" class="box" id="system">
      <h2>System</h2>
      <input type="hidden" name="userid" value="{$uid}"/>
      <input type="hidden" name="func" value="SetSys"/>
      <table class="list">
        <tr>
          <td><label for="port">System Port</label></td>
          <td>
            <xsl:choose>
              <xsl:when test="$modify"><input type="text" name="port" id="port" value="{$setting/server_port}"/></xsl:when>
              <xsl:otherwise><span id="port"><xsl:value-of select="$setting/server_port"/></span></xsl:otherwise>
            </xsl:choose>
          </td>
        </tr>
        <tr>
          <td><label for="localhost">Remote access</label></td>
          <td>
            <xsl:call-template name="switch">
              <xsl:with-param name="name" select="'localhost'"/>
              <xsl:with-param name="value" select="$setting/remote_access"/>
              <xsl:with-param name="on" select="'Allowed'"/>
              <xsl:with-param name="off" select="'This computer only'"/>
            </xsl:call-template>
          </td>
        </tr>
        <tr>
          <td><label for="alarm">Audible alarm</label></td>
          <td>
            <select name="alarm" id="alarm">
              <option value="0"><xsl:if test="$setting/alarm_disabled != '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>On</option>
              <option value="1"><xsl:if test="$setting/alarm_disabled = '1'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>Off</option>
            </select>
          </td>
        </tr>
        <xsl:call-template name="on-off-row">
          <xsl:with-param name="name" select="'autorebuild'"/>
          <xsl:with-param name="label" select="'Automatic rebuild'"/>
          <xsl:with-param name="value" select="$setting/auto_rebuild"/>
        </xsl:call-template>
        <xsl:call-template name="on-off-row">
          <xsl:with-param name="name" select="'rebcononerr'"/>
          <xsl:with-param name="label" select="'Continue rebuilding on error'"/>
          <xsl:with-param name="value" select="$setting/rebcononerr"/>
        </xsl:call-template>
        <xsl:if test="$setting/RebuildPriority">
          <tr>
            <td><label for="RebuildPriority">Rebuild priority</label></td>
            <td>
              <select name="RebuildPriority" id="RebuildPriority">
                <xsl:call-template name="priority"><xsl:with-param name="value" select="0"/><xsl:with-param name="label" select="'Lowest'"/></xsl:call-template>
                <xsl:call-template name="priority"><xsl:with-param name="value" select="25"/><xsl:with-param name="label" select="'Low'"/></xsl:call-template>
                <xsl:call-template name="priority"><xsl:with-param name="value" select="50"/><xsl:with-param name="label" select="'Medium'"/></xsl:call-template>
                <xsl:call-template name="priority"><xsl:with-param name="value" select="75"/><xsl:with-param name="label" select="'High'"/></xsl:call-template>
                <xsl:call-template name="priority"><xsl:with-param name="value" select="100"/><xsl:with-param name="label" select="'Highest'"/></xsl:call-template>
              </select>
            </td>
          </tr>
        </xsl:if>
        <xsl:if test="$setting/MAID">
          <tr>
            <td><label for="MAID">Spin down idle disks after (minutes, 0 never)</label></td>
            <td><input type="text" name="MAID" id="MAID" value="{$setting/MAID}"/></td>
          </tr>
        </xsl:if>
        <tr>
          <td>Event log folder</td>
          <td id="eventlogpath"><xsl:value-of select="$setting/EventLogPath"/></td>
        </tr>
      </table>
      <xsl:if test="$modify"><input type="submit" id="setsys" value="Apply"/></xsl:if>
    </form>
  </xsl:template>

  <xsl:template name="password">
    <form method="post" action="setting.cgi" class="box" id="setpassword">
      <h2>Password</h2>
      <input type="hidden" name="userid" value="{$uid}"/>
      <input type="hidden" name="func" value="SetPassword"/>
      <table class="list">
        <tr><td><label for="password">New password</label></td><td><input type="password" name="password" id="password" autocomplete="new-password"/></td></tr>
        <tr><td><label for="confirm">Confirm</label></td><td><input type="password" name="confirm" id="confirm" autocomplete="new-password"/></td></tr>
      </table>
      <input type="submit" id="changepassword" value="Change Password"/>
    </form>
  </xsl:template>

  <xsl:template name="smtp">
    <xsl:variable name="smtp" select="$setting/smtp"/>
    <form method="post" action="setting.cgi" class="box" id="setsmtp">
      <h2>Mail Server</h2>
      <input type="hidden" name="userid" value="{$uid}"/>
      <input type="hidden" name="func" value="SetSmtp"/>
      <table class="list">
        <tr><td><label for="smtpadd">Server</label></td><td><input type="text" name="smtpadd" id="smtpadd" maxlength="63" value="{$smtp/server}"/></td></tr>
        <tr><td><label for="smtpport">Port</label></td><td><input type="text" name="port" id="smtpport" value="{$smtp/port}"/></td></tr>
        <tr>
          <td><label for="ssl">TLS</label></td>
          <td><input type="checkbox" name="ssl" id="ssl" value="1"><xsl:if test="$smtp/ssl != '' and $smtp/ssl != '0'"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if></input></td>
        </tr>
        <tr><td><label for="fromadd">Sender address</label></td><td><input type="text" name="fromadd" id="fromadd" maxlength="63" value="{$smtp/from}"/></td></tr>
        <tr>
          <td><label for="lognamedd">Login name</label></td>
          <td>
            <input type="text" name="lognamedd" id="lognamedd" maxlength="63" value="{$smtp/logname}"/>
            <label for="passdd"> Password </label>
            <input type="password" name="passdd" id="passdd" maxlength="63" autocomplete="new-password"/>
            <div class="hint">The password is asked for again with every change; an empty box clears the stored one.</div>
          </td>
        </tr>
        <tr>
          <td><label for="enable">Notifications</label></td>
          <td><input type="checkbox" name="enable" id="enable" value="1"><xsl:if test="not($smtp/@enabled) or $smtp/@enabled = '1'"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if></input></td>
        </tr>
      </table>
      <input type="submit" id="savesmtp" value="Save"/>
    </form>
  </xsl:template>

  <xsl:template name="recipients">
    <div class="box" id="recipients">
      <h2>Recipients</h2>
      <xsl:choose>
        <xsl:when test="$setting/recipients/recipient">
          <!-- Without a chosen recipient there is nothing to ask about: the
               page says so instead of posting a form that changes nothing. -->
          <form method="post" action="setting.cgi" id="deleterecipients"
                onsubmit="if (!this.querySelector('tr.recipient input:checked')) {{ alert('Choose the recipients to delete.'); return false; }} return confirm('Delete the chosen recipients?');">
            <input type="hidden" name="userid" value="{$uid}"/>
            <input type="hidden" name="func" value="DeleteRecipient"/>
            <table class="list">
              <tr><th></th><th>Address</th><th>Name</th><th>Levels</th></tr>
              <xsl:for-each select="$setting/recipients/recipient">
                <tr class="recipient">
                  <td><input type="checkbox" name="check_{position()}" value="{email}"/></td>
                  <td class="email"><xsl:value-of select="email"/></td>
                  <td class="name"><xsl:value-of select="name"/></td>
                  <td class="levels"><xsl:value-of select="concat(information, warning, error)"/></td>
                </tr>
              </xsl:for-each>
            </table>
            <input type="submit" id="deleterecipient" value="Delete"/>
          </form>
        </xsl:when>
        <xsl:otherwise><p id="norecipients">No recipients.</p></xsl:otherwise>
      </xsl:choose>
      <form method="post" action="setting.cgi" id="addrecipient">
        <input type="hidden" name="userid" value="{$uid}"/>
        <input type="hidden" name="func" value="AddRecipient"/>
        <table class="list">
          <tr><td><label for="email">Address</label></td><td><input type="text" name="email" id="email" maxlength="63"/></td></tr>
          <tr><td><label for="name">Name</label></td><td><input type="text" name="name" id="name" maxlength="63"/></td></tr>
          <tr>
            <td>Levels</td>
            <td>
              <label><input type="checkbox" name="check_info" id="check_info" value="1"/> Information</label>
              <label><input type="checkbox" name="check_warn" id="check_warn" value="1"/> Warning</label>
              <label><input type="checkbox" name="check_error" id="check_error" value="1" checked="checked"/> Error</label>
            </td>
          </tr>
        </table>
        <input type="submit" id="add" value="Add"/>
        <xsl:text> </xsl:text>
        <input type="submit" name="TestSubmit" id="TestSubmit" value="Send Test Mail"/>
      </form>
    </div>
  </xsl:template>

  <!-- The enclosure library's configuration files of the program folder;
       the marked one is the file now active. A choice takes effect at the
       next start of the server. -->
  <xsl:template name="safte">
    <form method="post" action="setting.cgi" class="box" id="safte">
      <h2>SAF-TE Enclosure Configuration</h2>
      <input type="hidden" name="userid" value="{$uid}"/>
      <input type="hidden" name="func" value="SetSAFTE"/>
      <table class="list" id="saftefiles">
        <xsl:for-each select="$setting/SAFTE/file">
          <tr id="saftefile_{position()}">
            <xsl:attribute name="class">saftefile<xsl:if test="flag = '1'"> active</xsl:if></xsl:attribute>
            <td>
              <input type="radio" name="saftefile" value="{filepath}" id="safte_{position()}">
                <xsl:if test="flag = '1'"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
                <xsl:if test="not($modify)"><xsl:attribute name="disabled">disabled</xsl:attribute></xsl:if>
              </input>
            </td>
            <td><label for="safte_{position()}" class="description"><xsl:value-of select="description"/></label></td>
            <td class="flag"><xsl:if test="flag = '1'">active</xsl:if></td>
          </tr>
        </xsl:for-each>
      </table>
      <xsl:if test="$modify"><input type="submit" id="setsafte" value="Use This File"/></xsl:if>
    </form>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'setting.cgi'"/>
      <xsl:with-param name="content">
        <div id="settings">
          <xsl:if test="$setting/server_port">
            <xsl:call-template name="system"/>
            <xsl:call-template name="password"/>
            <xsl:if test="$setting/smtp"><xsl:call-template name="smtp"/></xsl:if>
            <xsl:if test="$setting/recipients"><xsl:call-template name="recipients"/></xsl:if>
            <!-- Last: the enclosure configuration file. -->
            <xsl:if test="$setting/SAFTE"><xsl:call-template name="safte"/></xsl:if>
          </xsl:if>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
