<?xml version="1.0" encoding="UTF-8"?>
<!-- The device page: the request's controller with its properties and
     settings, each enclosure with its disks and the commands each disk
     offers. The active controller, enclosure and device of the page open
     that part of the tree and mark the disk the last command named. -->
<xsl:stylesheet version="1.0" xmlns:xsl="http://www.w3.org/1999/XSL/Transform">
  <xsl:include href="common.xsl"/>
  <xsl:output method="html" encoding="UTF-8" indent="yes"/>

  <xsl:variable name="raid" select="/zem_morvane_page/zem_raid"/>
  <xsl:variable name="devid" select="/zem_morvane_page/devid"/>

  <!-- One button posting one devman.cgi command. -->
  <xsl:template name="command">
    <xsl:param name="func"/>
    <xsl:param name="label"/>
    <xsl:param name="devid" select="''"/>
    <!-- A question the browser asks before it posts; none when empty. -->
    <xsl:param name="confirm" select="''"/>
    <form method="post" action="devman.cgi" class="command {$func}">
      <xsl:if test="$confirm != ''">
        <xsl:attribute name="data-confirm"><xsl:value-of select="$confirm"/></xsl:attribute>
        <xsl:attribute name="onsubmit">return confirm(this.getAttribute('data-confirm'));</xsl:attribute>
      </xsl:if>
      <input type="hidden" name="userid" value="{$uid}"/>
      <input type="hidden" name="func" value="{$func}"/>
      <xsl:if test="$devid != ''"><input type="hidden" name="devid" value="{$devid}"/></xsl:if>
      <input type="submit" value="{$label}"/>
    </form>
  </xsl:template>

  <!-- One item of a controller's details under a label a reader knows,
       with its unit; an item without a label here shows its own name. -->
  <xsl:template name="controller-detail">
    <xsl:variable name="name" select="local-name()"/>
    <xsl:variable name="row" select="substring-before(substring-after(concat(
        '|IOPModel:Processor:', '|SDRAMSize:Memory:', '|CPUTemperature:CPU temperature: &#176;C',
        '|BoardTemperature:Board temperature: &#176;C', '|Power3p3v:3.3 V: V', '|Power2p5v:2.5 V: V',
        '|Power1p8v:1.8 V: V', '|Power1p5v:1.5 V: V', '|Power1p0v:1.0 V: V', '|BatteryInstalled:Battery:',
        '|BatteryMBStatus:Battery module:', '|BatteryStatus:Battery state:', '|BatteryVoltage:Battery voltage:',
        '|BatteryTemperature:Battery temperature:', '|BatteryBackupTime:Battery backup time:',
        '|FirmwareVersion:Firmware version:', '|SerialNumber:Serial number:', '|'), concat('|', $name, ':')), '|')"/>
    <tr class="detail {$name}">
      <xsl:choose>
        <xsl:when test="$row != ''">
          <td><xsl:value-of select="substring-before($row, ':')"/></td>
          <td><xsl:value-of select="concat(., substring-after($row, ':'))"/></td>
        </xsl:when>
        <xsl:otherwise>
          <td><xsl:value-of select="$name"/></td>
          <td><xsl:value-of select="."/></td>
        </xsl:otherwise>
      </xsl:choose>
    </tr>
  </xsl:template>

  <!-- A disk's cache or queueing switch, when its XML offers it. -->
  <xsl:template name="switch">
    <xsl:param name="state"/>
    <xsl:param name="label"/>
    <xsl:param name="func"/>
    <xsl:if test="$state">
      <tr class="switch {$func}">
        <td><xsl:value-of select="$label"/></td>
        <td class="state"><xsl:value-of select="$state"/></td>
        <td>
          <xsl:call-template name="command">
            <xsl:with-param name="func" select="$func"/>
            <xsl:with-param name="label" select="concat('Switch ', $label)"/>
            <xsl:with-param name="devid" select="$state/../@id"/>
          </xsl:call-template>
        </td>
      </tr>
    </xsl:if>
  </xsl:template>

  <xsl:template match="disk">
    <div id="{@id}">
      <xsl:attribute name="class">
        <xsl:text>box disk</xsl:text>
        <xsl:if test="$raid/@active_dev &gt;= 0 and @id = $devid"> active</xsl:if>
      </xsl:attribute>
      <h2><xsl:value-of select="name"/> <xsl:text> </xsl:text><small><xsl:value-of select="flags/@des"/></small></h2>
      <table class="list">
        <tr><td>Model</td><td colspan="2"><xsl:value-of select="model"/></td></tr>
        <tr><td>Capacity</td><td colspan="2"><xsl:value-of select="capacity"/></td></tr>
        <tr><td>Location</td><td colspan="2"><xsl:value-of select="location"/></td></tr>
        <tr><td>Transfer mode</td><td colspan="2"><xsl:value-of select="transfer_mode"/></td></tr>
        <tr><td>Serial number</td><td colspan="2"><xsl:value-of select="SerialNum"/></td></tr>
        <xsl:if test="Array_Name"><tr><td>Array</td><td colspan="2"><xsl:value-of select="Array_Name"/></td></tr></xsl:if>
        <xsl:call-template name="switch">
          <xsl:with-param name="state" select="read_ahead"/>
          <xsl:with-param name="label" select="'Read Ahead'"/>
          <xsl:with-param name="func" select="'ChangeReadAhead'"/>
        </xsl:call-template>
        <xsl:call-template name="switch">
          <xsl:with-param name="state" select="write_cache"/>
          <xsl:with-param name="label" select="'Write Cache'"/>
          <xsl:with-param name="func" select="'ChangeWriteCache'"/>
        </xsl:call-template>
        <xsl:call-template name="switch">
          <xsl:with-param name="state" select="tcq"/>
          <xsl:with-param name="label" select="'TCQ'"/>
          <xsl:with-param name="func" select="'ChangeTCQ'"/>
        </xsl:call-template>
        <xsl:call-template name="switch">
          <xsl:with-param name="state" select="ncq"/>
          <xsl:with-param name="label" select="'NCQ'"/>
          <xsl:with-param name="func" select="'ChangeNCQ'"/>
        </xsl:call-template>
      </table>
      <div class="commands">
        <xsl:call-template name="command">
          <xsl:with-param name="func" select="'LEDOn'"/>
          <xsl:with-param name="label" select="'Locate On'"/>
          <xsl:with-param name="devid" select="@id"/>
        </xsl:call-template>
        <xsl:call-template name="command">
          <xsl:with-param name="func" select="'LEDOff'"/>
          <xsl:with-param name="label" select="'Locate Off'"/>
          <xsl:with-param name="devid" select="@id"/>
        </xsl:call-template>
        <xsl:if test="operation[@id = 'UnplugDisk']">
          <xsl:call-template name="command">
            <xsl:with-param name="func" select="'UnplugDisk'"/>
            <xsl:with-param name="label" select="operation[@id = 'UnplugDisk']"/>
            <xsl:with-param name="devid" select="@id"/>
            <xsl:with-param name="confirm" select="concat('Unplug the disk ', name, '? The system stops using it until it is found again.')"/>
          </xsl:call-template>
        </xsl:if>
      </div>
    </div>
  </xsl:template>

  <xsl:template match="enclosure">
    <xsl:param name="controller"/>
    <details class="enclosure" id="enclosure_{@id}">
      <xsl:if test="@id = $raid/@active_enc or @id = -1"><xsl:attribute name="open">open</xsl:attribute></xsl:if>
      <summary>
        <xsl:choose>
          <xsl:when test="@id = -1">Disks attached to the controller</xsl:when>
          <xsl:otherwise>
            <xsl:text>Enclosure </xsl:text><xsl:value-of select="@id"/>
            <xsl:if test="enclosure_name"><xsl:text> </xsl:text><xsl:value-of select="enclosure_name"/></xsl:if>
          </xsl:otherwise>
        </xsl:choose>
      </summary>
      <xsl:call-template name="enclosure"/>
      <xsl:if test="productId = 'KQ4820' or enclosure_name = 'KQ4820'">
        <form method="post" action="devman.cgi" class="command setkq4820">
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="func" value="setkq4820"/>
          <input type="hidden" name="ControlId" value="{$controller/@id}"/>
          <input type="hidden" name="EnclosureId" value="{@id}"/>
          <label>Alarm
            <select name="alarm">
              <option value="0">Enable</option>
              <option value="1"><xsl:if test="Alarmsta = '0'"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>Disable</option>
            </select>
          </label>
          <input type="submit" value="Set Alarm"/>
        </form>
        <xsl:call-template name="enclosure-firmware-upload"><xsl:with-param name="controller" select="$controller"/></xsl:call-template>
      </xsl:if>
      <xsl:apply-templates select="disks/disk"/>
      <xsl:if test="not(disks/disk)"><p>No disks.</p></xsl:if>
    </details>
  </xsl:template>

  <xsl:template match="controller">
    <details class="box controller" id="{@id}">
      <xsl:if test="@ctl_id = $raid/@active_ctl"><xsl:attribute name="open">open</xsl:attribute></xsl:if>
      <summary><h2 style="display:inline"><xsl:value-of select="product"/></h2></summary>
      <table class="list properties">
        <tr><td>Vendor</td><td><xsl:value-of select="vendor"/></td></tr>
        <xsl:if test="biosVer"><tr><td>BIOS version</td><td><xsl:value-of select="biosVer"/></td></tr></xsl:if>
        <xsl:if test="pci_bus">
          <tr><td>PCI location</td><td><xsl:value-of select="concat(pci_bus, ':', pci_device, '.', pci_function)"/></td></tr>
        </xsl:if>
        <xsl:for-each select="newinfo/*">
          <xsl:call-template name="controller-detail"/>
        </xsl:for-each>
      </table>
      <xsl:if test="RebuildPriority">
        <form method="post" action="devman.cgi" class="command SetRebuildPriority">
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="func" value="SetRebuildPriority"/>
          <input type="hidden" name="conid" value="{RebuildPriority/@conid}"/>
          <label>Rebuild priority
            <select name="RebuildPriority">
              <xsl:call-template name="priority"><xsl:with-param name="value" select="0"/><xsl:with-param name="label" select="'Lowest'"/></xsl:call-template>
              <xsl:call-template name="priority"><xsl:with-param name="value" select="25"/><xsl:with-param name="label" select="'Low'"/></xsl:call-template>
              <xsl:call-template name="priority"><xsl:with-param name="value" select="50"/><xsl:with-param name="label" select="'Medium'"/></xsl:call-template>
              <xsl:call-template name="priority"><xsl:with-param name="value" select="75"/><xsl:with-param name="label" select="'High'"/></xsl:call-template>
              <xsl:call-template name="priority"><xsl:with-param name="value" select="100"/><xsl:with-param name="label" select="'Highest'"/></xsl:call-template>
            </select>
          </label>
          <input type="submit" value="Set"/>
        </form>
      </xsl:if>
      <xsl:if test="auto_rebuild">
        <form method="post" action="devman.cgi" class="command SetAutorebuild">
          <input type="hidden" name="userid" value="{$uid}"/>
          <input type="hidden" name="func" value="SetAutorebuild"/>
          <input type="hidden" name="conid" value="{auto_rebuild/@conid}"/>
          <label>
            <input type="checkbox" name="autorebuild" value="1">
              <xsl:if test="auto_rebuild = '1'"><xsl:attribute name="checked">checked</xsl:attribute></xsl:if>
            </input>
            Automatic rebuild
          </label>
          <input type="submit" value="Set"/>
        </form>
      </xsl:if>
      <xsl:call-template name="controller-firmware-upload"/>
    </details>
    <xsl:apply-templates select="enclosure"><xsl:with-param name="controller" select="."/></xsl:apply-templates>
  </xsl:template>

  <!-- The image uploads. The body of a file upload is not read for fields:
       every field travels in the form's address. -->
  <xsl:template name="upload">
    <xsl:param name="class"/>
    <xsl:param name="query"/>
    <xsl:param name="label"/>
    <xsl:param name="limit"/>
    <xsl:param name="submit"/>
    <!-- What the browser asks before it writes the image. -->
    <xsl:param name="confirm"/>
    <form method="post" enctype="multipart/form-data" class="command upload {$class}" data-confirm="{$confirm}"
          onsubmit="return confirm(this.getAttribute('data-confirm'));">
      <xsl:attribute name="action"><xsl:call-template name="link"><xsl:with-param name="page" select="'devman.cgi'"/><xsl:with-param name="query" select="$query"/></xsl:call-template></xsl:attribute>
      <label><xsl:value-of select="$label"/> (a file of at most <xsl:value-of select="$limit"/> bytes)
        <input type="file" name="image"/>
      </label>
      <input type="submit" value="{$submit}"/>
    </form>
  </xsl:template>

  <xsl:template name="controller-firmware-upload">
    <xsl:call-template name="upload">
      <xsl:with-param name="class" select="'UpgradeFirmware'"/>
      <xsl:with-param name="query" select="concat('func=UpgradeFirmware&amp;ControlId=', @id)"/>
      <xsl:with-param name="label" select="'Controller BIOS or firmware image'"/>
      <xsl:with-param name="limit" select="'1,024,000'"/>
      <xsl:with-param name="submit" select="'Update Firmware'"/>
      <xsl:with-param name="confirm" select="&quot;Write this image over the controller's BIOS or firmware? What its flash holds now is lost.&quot;"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="enclosure-firmware-upload">
    <xsl:param name="controller"/>
    <xsl:call-template name="upload">
      <xsl:with-param name="class" select="'UpgradekqFirmware'"/>
      <xsl:with-param name="query" select="concat('func=UpgradekqFirmware&amp;ControlId=', $controller/@id, '&amp;EnclosureId=', @id)"/>
      <xsl:with-param name="label" select="'Enclosure firmware image'"/>
      <xsl:with-param name="limit" select="'524,288'"/>
      <xsl:with-param name="submit" select="'Update Enclosure Firmware'"/>
      <xsl:with-param name="confirm" select="&quot;Write this image over the enclosure's firmware? What its flash holds now is lost.&quot;"/>
    </xsl:call-template>
  </xsl:template>

  <xsl:template name="priority">
    <xsl:param name="value"/>
    <xsl:param name="label"/>
    <option value="{$value}">
      <xsl:if test="number(RebuildPriority) = $value"><xsl:attribute name="selected">selected</xsl:attribute></xsl:if>
      <xsl:value-of select="$label"/>
    </option>
  </xsl:template>

  <xsl:template match="/">
    <xsl:call-template name="frame">
      <xsl:with-param name="current" select="'devman.cgi'"/>
      <xsl:with-param name="content">
        <div id="devices">
          <div class="commands">
            <xsl:call-template name="command">
              <xsl:with-param name="func" select="'Rescan'"/>
              <xsl:with-param name="label" select="'Rescan'"/>
            </xsl:call-template>
            <xsl:call-template name="command">
              <xsl:with-param name="func" select="'ShowInitDisks'"/>
              <xsl:with-param name="label" select="'Initialize Disks'"/>
            </xsl:call-template>
          </div>
          <xsl:apply-templates select="$raid/controllers/controller"/>
          <xsl:if test="not($raid/controllers/controller)"><p>No controller.</p></xsl:if>
        </div>
      </xsl:with-param>
    </xsl:call-template>
  </xsl:template>
</xsl:stylesheet>
